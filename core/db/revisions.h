// Revisions of the records the page autosaves.
//
// Chapters, books, volumes, summaries, characters, world entries and
// foreshadowings each carry a `revision` (an integer, 0 for a new record).
// A write that changes a record's text raises it by one. A writer that
// shows the text to an author sends the revision it last read as the
// argument `baseRevision`; when the stored revision differs, somebody else
// (another page, a model job, the command line) changed the record since,
// and the write is refused with an error beginning with kStaleWriteMarker
// and changes nothing. The page recognises the marker and lets the author
// choose between the two texts. A write without `baseRevision` (the command
// line, older callers) is not checked.
//
// A chapter's revision rises only when its title, outline, key details or
// text change: moving it, renumbering it or marking it final touches no
// text anybody could lose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "db/database.h"

namespace qn {

inline constexpr const char* kStaleWriteMarker = "【版本冲突】";

// The argument `baseRevision` when it is an integer.
std::optional<int64_t> baseRevisionOf(const Json& args);

// The stored revision of a row (table is one of this program's own table
// names, never outside input), or nullopt when there is no such row.
Result<std::optional<int64_t>> storedRevision(Database& db, const char* table, const std::string& id);

// Refuses a write whose base is not the stored revision. `what` names the
// record for the author ("章节《…》", "全书大纲", …). A missing row or a
// write without a base passes (the caller decides what a missing row means).
Status checkRevision(Database& db, const char* table, const std::string& id,
                     std::optional<int64_t> base, const std::string& what);

// The refusal for a stale write.
std::string staleWriteMessage(const std::string& what, int64_t stored, int64_t base);

// Chapter writes shared by update_chapter and the pipeline's compound
// writes (which run them inside one transaction under one lock).

// The merge write of update_chapter (see book_records.cpp) with the
// revision check; returns the stored row afterwards.
Result<Json> writeChapterMerge(Database& db, const Json& in, std::optional<int64_t> baseRevision);

// Inserts a snapshot of a chapter's text and prunes its history to the 30
// newest; returns {id, chapter_id, label, created_at}.
Result<Json> insertChapterSnapshot(Database& db, const std::string& projectId,
                                   const std::string& chapterId, const std::string& label,
                                   const std::string& content);

}  // namespace qn
