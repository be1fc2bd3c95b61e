#include "pipeline/context_records.h"

#include "common/utf8.h"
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

// A column as the records show it: text (made valid UTF-8), an integer,
// or null.
Json cell(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      return nullptr;
    case SQLITE_INTEGER:
      return static_cast<int64_t>(sqlite3_column_int64(st, i));
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      return utf8::sanitize(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, i))));
    }
  }
}

}  // namespace

Result<Json> contextRecords(Database& db, const std::string& projectId) {
  Json chapters = Json::array();
  QN_TRY(forEachRow(db, kChapterHeadsSql, {projectId}, [&](sqlite3_stmt* st) {
    chapters.push_back(Json{{"id", cell(st, 0)}, {"seq_no", cell(st, 1)}, {"title", cell(st, 2)},
                            {"volume_id", cell(st, 3)}});
  }));
  Json summaries = Json::array();
  QN_TRY(forEachRow(db, kSummariesSql, {projectId}, [&](sqlite3_stmt* st) {
    summaries.push_back(Json{{"level", cell(st, 0)}, {"first_ref", cell(st, 1)}, {"content", cell(st, 2)},
                             {"updated_at", cell(st, 3)}});
  }));
  return Json{{"chapters", std::move(chapters)}, {"summaries", std::move(summaries)}};
}

Result<Json> contextRecordsCommand(App& app, const Json& args) {
  return contextRecords(*app.db, argText(args, "projectId"));
}

}  // namespace qn::pipeline
