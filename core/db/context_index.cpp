/*
 * Reads the slim index that context assembly uses: chapter places through a query that never
 * touches chapter text, and summaries newest first with only the first scope id extracted in SQL.
 * Rows are read column by column through local helpers that make text valid UTF-8 and keep NULL
 * apart as an empty optional. contextIndex reads the places first, then the summaries. toJson
 * turns the result into two arrays, writing absent ids as JSON null.
 */
#include "db/context_index.h"

#include <string_view>

#include "common/utf8.h"
#include "db/record_rows.h"

namespace qn {

namespace {

// Served by idx_chapter_list: no chapter text is read.
constexpr const char* kChapterHeadsSql =
    "SELECT id, seq_no, title, volume_id FROM chapters WHERE project_id = ?1 ORDER BY seq_no, id";

// first_ref: NULL when scope_ref_ids is empty or not valid JSON.
constexpr const char* kSummariesSql =
    "SELECT level, CASE WHEN json_valid(scope_ref_ids) THEN json_extract(scope_ref_ids, '$[0]') END "
    "AS first_ref, content, updated_at FROM summaries WHERE project_id = ?1 "
    "ORDER BY updated_at DESC, rowid";

// A NULL column becomes an empty string. The byte count bounds the view, so the text is not cut at
// a terminator before it is sanitized.
std::string textAt(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  if (p == nullptr) return {};
  return utf8::sanitize(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, i))));
}

// The type is checked before reading, since textAt alone would turn NULL into "" and lose the
// difference between no volume and an empty id.
OptText optTextAt(sqlite3_stmt* st, int i) {
  if (sqlite3_column_type(st, i) == SQLITE_NULL) return std::nullopt;
  return textAt(st, i);
}

Json optJson(const OptText& t) { return t ? Json(*t) : Json(nullptr); }

}  // namespace

Json toJson(const ContextIndex& index) {
  Json chapters = Json::array();
  for (const auto& c : index.chapters) {
    chapters.push_back(
        Json{{"id", c.id}, {"seq_no", c.seqNo}, {"title", c.title}, {"volume_id", optJson(c.volumeId)}});
  }
  Json summaries = Json::array();
  for (const auto& s : index.summaries) {
    summaries.push_back(Json{{"level", s.level},
                             {"first_ref", optJson(s.firstRef)},
                             {"content", s.content},
                             {"updated_at", s.updatedAt}});
  }
  return Json{{"chapters", std::move(chapters)}, {"summaries", std::move(summaries)}};
}

namespace store {

Result<std::vector<ChapterPlace>> listChapterPlaces(Database& db, const std::string& projectId) {
  std::vector<ChapterPlace> out;
  // The lambda's column indices must match kChapterHeadsSql's select list: id, seq_no, title,
  // volume_id.
  QN_TRY(forEachRow(db, kChapterHeadsSql, {projectId}, [&](sqlite3_stmt* st) {
    out.push_back({textAt(st, 0), sqlite3_column_int64(st, 1), textAt(st, 2), optTextAt(st, 3)});
  }));
  return out;
}

// A failure in either query returns its error, never a partly filled index.
Result<ContextIndex> contextIndex(Database& db, const std::string& projectId) {
  ContextIndex out;
  QN_ASSIGN_OR_RETURN(out.chapters, listChapterPlaces(db, projectId));
  QN_TRY(forEachRow(db, kSummariesSql, {projectId}, [&](sqlite3_stmt* st) {
    // The indices follow kSummariesSql: level, first_ref, content, updated_at.
    out.summaries.push_back({textAt(st, 0), optTextAt(st, 1), textAt(st, 2), sqlite3_column_int64(st, 3)});
  }));
  return out;
}

Result<std::optional<Project>> project(Database& db, const std::string& id) {
  // The statement text is built once, on the first call, and reused afterwards.
  static const std::string sql = std::string("SELECT ") + rows::kProjectColumns + " FROM projects WHERE id = ?1";
  return rows::first<Project>(db, sql, {id});
}

}  // namespace store
}  // namespace qn
