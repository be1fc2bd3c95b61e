// Layered summaries: the book's memory of far-back chapters.
//
// Three levels are kept as summary records: one per finalised chapter
// (level "chapter", its id as the only scope id), arc summaries that each
// compress a run of older chapter summaries (level "arc", the covered ids),
// and one book summary (level "book", no scope ids). All are written by the
// model and saved through upsert_summary, which replaces a chapter's earlier
// summary and the book's earlier book summary and always adds an arc.
//
// The roll-up keeps the newest kRecentWindow summarised chapters out of any
// arc; an arc covers every older chapter no arc covers yet, so a chapter
// belongs to at most one arc and an arc is never rewritten. A chapter takes
// part once it has a chapter summary, final or not: a memory build
// summarises imported chapters without finalising them, and the chapters
// finalised after it must roll up on top of those. Chapters without a
// chapter summary take no part; order is by seq_no.
//
// A summary the service cut off at its output limit is a failure: nothing is
// saved and what was stored stays. A summary longer than kMaxSummaryUnits (a
// service that ignored the length asked for) is cut there, with a line in
// the log: every later prompt carries the summaries, and one runaway answer
// must not crowd out the rest of the book.
#pragma once

#include <cstddef>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/context_index.h"
#include "kernel/app.h"
#include "kernel/cancel.h"

namespace qn::pipeline {

// How much of a chapter's text (UTF-16 units) its summary request carries.
inline constexpr size_t kChapterBodyUnits = 12000;

inline constexpr int kRecentWindow = 5;

// The longest summary kept (UTF-16 units): several times the 200–800
// characters the requests ask for.
inline constexpr size_t kMaxSummaryUnits = 4000;

// The answer trimmed and, when longer than kMaxSummaryUnits, cut there
// (logged with `what`, the kind of summary).
std::string boundedSummary(const std::string& answer, const char* what);

struct PromptPair {
  std::string system;
  std::string user;
};

// The three requests (the body and the lines are cut as described inside).
PromptPair chapterSummaryPrompt(const std::string& seqNo, const std::string& title,
                                const std::string& body);
PromptPair arcSummaryPrompt(const std::vector<std::string>& lines);
PromptPair bookSummaryPrompt(const std::vector<std::string>& materials);

// What a roll-up will write, decided from the chapter heads and every
// summary of the book as stored before it runs.
struct RollUpPlan {
  std::vector<std::string> arcChapterIds;  // empty: no new arc
  std::vector<std::string> arcLines;       // "第N章：" + summary, seq_no order
  bool makeBook = false;
  std::vector<std::string> bookMaterials;  // stored arcs (newest first), then the recent lines
};

RollUpPlan planRollUp(const std::vector<ChapterPlace>& chapterHeads, const std::vector<Summary>& summaries);

// The chapter's summary, trimmed (title, seq_no and content of the record).
// A raised `signal` ends the request at once with the cancelled error.
Result<std::string> summarizeChapter(App& app, const Chapter& chapter,
                                     double* modelMs = nullptr, const CancelToken* signal = nullptr);

struct RollUpOutcome {
  Json arc;   // the saved arc summary, or null
  Json book;  // the saved book summary, or null
};

// App::rollUpLocks: one roll-up of a book at a time. A finalisation and a
// memory build may reach it together, and each plans its arc from the arcs
// already stored, so two at once would put the same chapters in two arcs.
struct RollUpLocks {
  std::mutex guard;
  std::map<std::string, std::weak_ptr<std::mutex>> books;
};

// Plans and writes the arc and book summaries of the book (the arc alone
// without `book`).
Result<RollUpOutcome> rollUpSummaries(App& app, const std::string& projectId,
                                      double* modelMs = nullptr, bool book = true,
                                      const CancelToken* signal = nullptr);

}  // namespace qn::pipeline
