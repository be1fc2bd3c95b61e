// The reads and writes behind the book-wide search, replace and totals: the
// chapters that may hold the words, a chapter's text, the story bible's
// searchable texts, the book's one undo step of a replace, and today's
// words. Every function runs on a connection whose DbLock the caller holds.
//
// The undo step is stored as JSON in book_replace_undo.chapters, one entry
// per replaced chapter: {id, title, content, revision} with the texts
// before the replace and the revision the replace wrote (these keys are
// written to disk).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/database.h"
#include "db/records.h"

namespace qn::store {

// Ids of the chapters that may hold `query`, by number: with a pair query
// (search_index.h's pairQuery, "" below two characters) those the index
// names, those whose entry is out of date and whose text holds the words,
// and those whose title does; without one, those whose text or title does.
Result<std::vector<std::string>> searchCandidates(Database& db, const std::string& projectId,
                                                  const std::string& query, const std::string& pairQuery);

// A chapter's place, title and text.
struct ChapterText {
  std::string id;
  std::string projectId;
  int64_t seqNo = 0;
  std::string title;
  OptText volumeId;
  std::string content;
  int64_t revision = 0;
};
Result<std::optional<ChapterText>> chapterText(Database& db, const std::string& id);

// A record of the story bible with the texts its search looks in, keyed by
// column. Kinds: "character" (by name), "world" (by category, title),
// "foreshadowing" (by title).
struct BibleText {
  std::string id;
  std::map<std::string, std::string> texts;
};
Result<std::vector<BibleText>> bibleTexts(Database& db, const std::string& projectId, const std::string& kind);

// ---- the book's replace undo step ----
struct ReplacedChapter {
  std::string id;
  std::string title;    // before the replace
  std::string content;  // before the replace
  int64_t revision = 0;  // written by the replace
};
// Replaces the book's undo step.
Status saveReplaceUndo(Database& db, const std::string& projectId, const std::string& query,
                       const std::string& replacement, const std::vector<ReplacedChapter>& chapters);
// The book's undo step, or nothing when there is none (or it is unreadable).
Result<std::optional<std::vector<ReplacedChapter>>> replaceUndo(Database& db, const std::string& projectId);
Status dropReplaceUndo(Database& db, const std::string& projectId);

// ---- today's words ----
struct TodayWords {
  std::string day;  // the local calendar day, as chapter_day_words keys it
  int64_t words = 0;
};
// For each chapter of the book whose text changed today: its count now less
// its count before the day's first change, never below zero; summed.
Result<TodayWords> todayWords(Database& db, const std::string& projectId);

}  // namespace qn::store
