#include "pipeline/context_records.h"

#include "db/database.h"

namespace qn::pipeline {

namespace {

// Served by idx_chapter_list: no chapter text is read.
constexpr const char* kChapterHeadsSql =
    "SELECT id, seq_no, title, volume_id FROM chapters WHERE project_id = ?1 ORDER BY seq_no, id";

// first_ref: the first id of scope_ref_ids (NULL when the list is empty or
// not valid JSON).
constexpr const char* kSummariesSql =
    "SELECT level, CASE WHEN json_valid(scope_ref_ids) THEN json_extract(scope_ref_ids, '$[0]') END "
    "AS first_ref, content, updated_at FROM summaries WHERE project_id = ?1 "
    "ORDER BY updated_at DESC, rowid";

}  // namespace

Result<Json> contextRecords(Database& db, const std::string& projectId) {
  QN_ASSIGN_OR_RETURN(Json chapters, queryRows(db, kChapterHeadsSql, {projectId}));
  QN_ASSIGN_OR_RETURN(Json summaries, queryRows(db, kSummariesSql, {projectId}));
  return Json{{"chapters", std::move(chapters)}, {"summaries", std::move(summaries)}};
}

Result<Json> contextRecordsCommand(App& app, const Json& args) {
  return contextRecords(*app.db, argText(args, "projectId"));
}

}  // namespace qn::pipeline
