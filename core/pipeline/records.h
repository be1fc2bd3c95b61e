// Reading and writing the book's records from pipeline code.
//
// Pipeline steps run on task threads, never inside a command handler: each
// function here takes the connection lock for its own duration and calls
// the store (db/*_store.h), the same functions the record commands call.
// Rows come back as the JSON objects the commands reply with.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"

namespace qn::pipeline {

// A book's records, in the order their list commands give.
Result<std::vector<Json>> charactersOf(App& app, const std::string& projectId);
Result<std::vector<Json>> relationshipsOf(App& app, const std::string& projectId);
Result<std::vector<Json>> worldOf(App& app, const std::string& projectId);
Result<std::vector<Json>> foreshadowingsOf(App& app, const std::string& projectId);
Result<std::vector<Json>> volumesOf(App& app, const std::string& projectId);
Result<Json> chaptersOf(App& app, const std::string& projectId);
Result<Json> summariesOf(App& app, const std::string& projectId);
Result<Json> projects(App& app);
// Chapter heads (list_chapter_heads) and the short index context assembly
// reads (context_records).
Result<Json> chapterHeadsOf(App& app, const std::string& projectId);
Result<Json> contextIndexOf(App& app, const std::string& projectId);
// Pending proposals of a book, newest first.
Result<Json> pendingProposalsOf(App& app, const std::string& projectId);

// The stored chapter, or an error naming it when it does not exist.
Result<Json> loadChapter(App& app, const std::string& chapterId);
// The stored chapter, or null.
Result<Json> findChapter(App& app, const std::string& chapterId);

// A partial chapter write as update_chapter takes it; refused when `base`
// is given and the stored revision differs.
Result<Json> saveChapter(App& app, const Json& chapter, std::optional<int64_t> base = std::nullopt);

// A summary saved under the retention rules (upsert_summary); the stored row.
Result<Json> saveSummary(App& app, const std::string& projectId, const std::string& level,
                         const Json& scopeRefIds, const std::string& content);

// A new pending proposal from a record object as create_proposal takes it.
Result<Json> addProposal(App& app, const Json& proposal);
Status setProposalStatus(App& app, const std::string& id, const std::string& status);

// The key/value settings store.
Result<std::optional<std::string>> kvGet(App& app, const std::string& key);
Status kvSet(App& app, const std::string& key, const std::string& value);

}  // namespace qn::pipeline
