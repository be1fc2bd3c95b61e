// Summaries and update proposals: typed reads and writes on a connection
// whose DbLock the caller holds.
//
// Retention rules kept here: a book keeps one "book" summary; a "chapter"
// summary is replaced per first covered chapter; only the 30 most recently
// created accepted proposals (all books together) keep their undo value.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/database.h"
#include "db/records.h"

namespace qn::store {

// ---- summaries (newest first) ----
Result<std::vector<Summary>> listSummaries(Database& db, const std::string& projectId);
// Saves a summary under the retention rules; `scopeRefIds` holds strings.
Result<Summary> upsertSummary(Database& db, const std::string& projectId, const std::string& level,
                              const Json& scopeRefIds, const std::string& content);
// Refused when `base` is given and differs, or when the summary is gone.
Status updateSummary(Database& db, const std::string& id, const std::string& content,
                     std::optional<int64_t> base);

// ---- proposals (newest first) ----
Result<std::vector<Proposal>> listProposals(Database& db, const std::string& projectId,
                                            const std::optional<std::string>& status);
Result<std::optional<Proposal>> proposal(Database& db, const std::string& id);

// A proposal of the review queue with the chapter it was extracted from
// (both empty when it names none or the chapter is gone).
struct QueuedProposal {
  Proposal proposal;
  std::optional<int64_t> sourceChapterSeq;
  OptText sourceChapterTitle;
};
// The book's proposals of one status, newest first (a later one saved in
// the same millisecond counts as newer); with `undoableOnly`, only those
// that still keep their undo value.
Result<std::vector<QueuedProposal>> proposalQueue(Database& db, const std::string& projectId,
                                                  const std::string& status, bool undoableOnly);

Result<Proposal> createProposal(Database& db, const NewProposal& p);
Status setProposalStatus(Database& db, const std::string& id, const std::string& status);
// Marks it accepted with the value undo restores, and drops the undo values
// beyond the 30 newest accepted proposals.
Status setProposalApplied(Database& db, const std::string& id, const Json& oldValue);

// ---- undoing an accepted proposal ----
// Whether undo knows the entity type ("character", "relationship", "world",
// "foreshadowing"); the tables and columns it may write are fixed here,
// never taken from the old value.
bool canRestore(const std::string& entityType);
// Writes the recorded fields of the entity back (re-creating the record when
// it was deleted meanwhile); columns it does not hold stay as they are.
Status restoreRecord(Database& db, const std::string& entityType, const std::string& projectId,
                     const Json& entity);
// Removes a record the accepted proposal created (world entries are never
// removed this way).
Status deleteRestorableRecord(Database& db, const std::string& entityType,
                              const std::string& projectId, const std::string& id);

}  // namespace qn::store
