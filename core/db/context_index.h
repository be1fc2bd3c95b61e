// The short index of a book that context assembly reads in one go: every
// chapter's head (without its text) and every summary with the first id of
// its scope, plus the one book it writes for.
//
// Assembly needs all chapters of a book only to order them and to name the
// older ones, and every summary only for its level, first scope id, text
// and time; reading just those columns keeps assembly on a book of
// thousands of chapters well under the time of the full list reads. Like
// every store function, these run on a connection whose DbLock the caller
// holds and combine in one Transaction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/database.h"
#include "db/records.h"

namespace qn {

struct ChapterPlace {
  std::string id;
  int64_t seqNo = 1;
  std::string title;
  OptText volumeId;
};

struct SummaryHead {
  std::string level;
  OptText firstRef;  // the first id of scope_ref_ids; none when the list is empty or not JSON
  std::string content;
  int64_t updatedAt = 0;
};

struct ContextIndex {
  std::vector<ChapterPlace> chapters;  // by seq_no
  std::vector<SummaryHead> summaries;  // newest first
};

// {chapters: [{id, seq_no, title, volume_id}], summaries: [{level,
// first_ref, content, updated_at}]}: the index as the local command
// context_records shows it.
Json toJson(const ContextIndex& index);

namespace store {

Result<ContextIndex> contextIndex(Database& db, const std::string& projectId);

// Where each chapter stands (id, number, title, volume), by seq_no.
Result<std::vector<ChapterPlace>> listChapterPlaces(Database& db, const std::string& projectId);

// One book, or none when no book has the id.
Result<std::optional<Project>> project(Database& db, const std::string& id);

}  // namespace store
}  // namespace qn
