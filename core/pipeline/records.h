// Reading and writing the book's records from pipeline code.
//
// Pipeline steps run on task threads, never inside a command handler: each
// function here takes the connection lock for its own duration and calls
// the store (db/*_store.h), the same functions the record commands call.
// Chapters come back as typed records; the other rows as the JSON objects
// the commands reply with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/records.h"
#include "kernel/app.h"

namespace qn::pipeline {

// Chapter heads (list_chapter_heads).
Result<Json> chapterHeadsOf(App& app, const std::string& projectId);

// The stored chapter, or an error naming it when it does not exist.
Result<Chapter> loadChapter(App& app, const std::string& chapterId);

// A partial chapter write; refused when `base` is given and the stored
// revision differs. The stored chapter after it.
Result<Chapter> saveChapter(App& app, ChapterPatch patch, std::optional<int64_t> base = std::nullopt);

// A summary saved under the retention rules (upsert_summary); the stored row.
Result<Json> saveSummary(App& app, const std::string& projectId, const std::string& level,
                         const Json& scopeRefIds, const std::string& content);

// A new pending proposal from a record object as create_proposal takes it.
Result<Json> addProposal(App& app, const Json& proposal);

// The key/value settings store.
Result<std::optional<std::string>> kvGet(App& app, const std::string& key);
Status kvSet(App& app, const std::string& key, const std::string& value);

}  // namespace qn::pipeline
