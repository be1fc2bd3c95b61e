#include "pipeline/context_records.h"

#include "db/database.h"

namespace qn::pipeline {

namespace {

// Served by idx_chapter_list: no chapter text is read.
constexpr const char* kChapterHeadsSql =
    "SELECT id, seq_no, title, volume_id FROM chapters WHERE project_id = ?1 ORDER BY seq_no";

// first_ref: the first id of scope_ref_ids (NULL when the list is empty or
// not valid JSON).
constexpr const char* kSummariesSql =
    "SELECT level, CASE WHEN json_valid(scope_ref_ids) THEN json_extract(scope_ref_ids, '$[0]') END "
    "AS first_ref, content, updated_at FROM summaries WHERE project_id = ?1 ORDER BY updated_at DESC";

}  // namespace

Result<Json> contextRecords(App& app, const Json& args) {
  const std::string projectId = args.at("projectId").get<std::string>();
  QN_ASSIGN_OR_RETURN(Json chapters, queryRows(*app.db, kChapterHeadsSql, {projectId}));
  QN_ASSIGN_OR_RETURN(Json summaries, queryRows(*app.db, kSummariesSql, {projectId}));
  return Json{{"chapters", std::move(chapters)}, {"summaries", std::move(summaries)}};
}

}  // namespace qn::pipeline
