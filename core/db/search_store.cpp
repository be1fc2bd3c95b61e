/*
 * Serves book search, the undo of a book-wide replace, and today's word count. searchCandidates
 * returns the ids of chapters that may hold the query, and a caller then reads each one through
 * chapterText to find the words themselves. bibleTexts gives the searchable fields of one kind of
 * story-bible record. saveReplaceUndo keeps the replaced chapters as JSON, replaceUndo reads them
 * back and dropReplaceUndo removes them.
 */
#include "db/search_store.h"

#include <string_view>

#include "common/ids.h"
#include "common/json.h"
#include "db/columns.h"
#include "db/fields.h"

namespace qn::store {

namespace {

// ?1 is the project, ?2 the pair query and ?3 the raw words. The index answers only for chapters
// whose entry is up to date, so chapters marked stale are matched on their content directly, and
// titles are matched directly because only content is indexed. UNION drops duplicates, and ORDER
// BY 2, 1 sorts by seq_no, then id.
constexpr const char* kIndexedCandidatesSql =
    "SELECT c.id, c.seq_no FROM chapter_text_index "
    "CROSS JOIN chapter_search_rows r ON r.rowid = chapter_text_index.rowid "
    "CROSS JOIN chapters c ON c.id = r.chapter_id "
    "WHERE chapter_text_index MATCH ?2 AND c.project_id = ?1 "
    "UNION SELECT c.id, c.seq_no FROM chapter_search_stale s "
    "CROSS JOIN chapter_search_rows r ON r.rowid = s.rowid CROSS JOIN chapters c ON c.id = r.chapter_id "
    "WHERE c.project_id = ?1 AND instr(c.content, ?3) > 0 "
    "UNION SELECT id, seq_no FROM chapters WHERE project_id = ?1 AND instr(title, ?3) > 0 "
    "ORDER BY 2, 1";
// Used when there is no pair query, e.g. a one-character search, and reads every chapter of the
// project.
constexpr const char* kScanCandidatesSql =
    "SELECT id, seq_no FROM chapters WHERE project_id = ?1 "
    "AND (instr(content, ?2) > 0 OR instr(title, ?2) > 0) ORDER BY seq_no, id";
constexpr const char* kChapterTextSql =
    "SELECT id, project_id, seq_no, title, volume_id, content, revision FROM chapters WHERE id = ?1";

struct BibleSource {
  std::string_view kind;
  const char* sql;  // id first, then `columns` in order
  // These are the keys of BibleText::texts. They must follow the SELECT's column order after id,
  // because the reader takes columns by position.
  std::vector<const char*> columns;
};

const std::vector<BibleSource>& bibleSources() {
  static const std::vector<BibleSource> sources = {
      {"character",
       "SELECT id, name, aliases, appearance, personality, abilities, goals, secrets, arc_notes, background, "
       "voice FROM characters WHERE project_id = ?1 ORDER BY name, id",
       {"name", "aliases", "appearance", "personality", "abilities", "goals", "secrets", "arc_notes",
        "background", "voice"}},
      {"world",
       "SELECT id, title, category, content, current_state FROM world_settings WHERE project_id = ?1 "
       "ORDER BY category, title, id",
       {"title", "category", "content", "current_state"}},
      {"foreshadowing",
       "SELECT id, title, description FROM foreshadowings WHERE project_id = ?1 ORDER BY title, id",
       {"title", "description"}},
  };
  return sources;
}

}  // namespace

Result<std::vector<std::string>> searchCandidates(Database& db, const std::string& projectId,
                                                  const std::string& query, const std::string& pairQuery) {
  std::vector<std::string> ids;
  // Only the first column, the id, is kept. seq_no is selected only to order the rows.
  auto take = [&](sqlite3_stmt* st) { ids.push_back(rows::Cols(st).text()); };
  // A query such as "剑" gives no pairs, so the whole project is scanned.
  if (pairQuery.empty()) {
    QN_TRY(forEachRow(db, kScanCandidatesSql, {projectId, query}, take));
  } else {
    QN_TRY(forEachRow(db, kIndexedCandidatesSql, {projectId, pairQuery, query}, take));
  }
  return ids;
}

Result<std::optional<ChapterText>> chapterText(Database& db, const std::string& id) {
  std::optional<ChapterText> out;
  QN_TRY(forEachRow(db, kChapterTextSql, {id}, [&](sqlite3_stmt* st) {
    ChapterText& c = out.emplace();
    rows::Cols col(st);
    c.id = col.text();
    c.projectId = col.text();
    c.seqNo = col.integer();
    c.title = col.text();
    // The reads go by position, so they must follow kChapterTextSql's column order. A NULL
    // volume_id reads as nullopt.
    c.volumeId = col.optText();
    c.content = col.text();
    c.revision = col.integer();
  }));
  return out;
}

Result<std::vector<BibleText>> bibleTexts(Database& db, const std::string& projectId, const std::string& kind) {
  // A linear search of the three sources, so a kind that matches none falls through to the error.
  for (const auto& src : bibleSources()) {
    if (src.kind != kind) continue;
    std::vector<BibleText> out;
    QN_TRY(forEachRow(db, src.sql, {projectId}, [&](sqlite3_stmt* st) {
      BibleText& r = out.emplace_back();
      rows::Cols col(st);
      r.id = col.text();
      for (const char* column : src.columns) r.texts[column] = col.text();
    }));
    return out;
  }
  return err("未知的设定类型: " + kind);
}

Status saveReplaceUndo(Database& db, const std::string& projectId, const std::string& query,
                       const std::string& replacement, const std::vector<ReplacedChapter>& chapters) {
  Json entries = Json::array();
  for (const auto& c : chapters) {
    // The chapters are stored as one JSON array of {id, title, content, revision} in the chapters
    // column.
    entries.push_back(Json{{"id", c.id}, {"title", c.title}, {"content", c.content}, {"revision", c.revision}});
  }
  // INSERT OR REPLACE overwrites a row that conflicts on a unique key instead of failing.
  QN_TRY(run(db,
             "INSERT OR REPLACE INTO book_replace_undo (project_id, query, replacement, chapters, created_at) "
             "VALUES (?1, ?2, ?3, ?4, ?5)",
             {projectId, query, replacement, entries.dump(), nowMs()}));
  return okStatus();
}

Result<std::optional<std::vector<ReplacedChapter>>> replaceUndo(Database& db, const std::string& projectId) {
  QN_ASSIGN_OR_RETURN(Param stored,
                      queryScalar(db, "SELECT chapters FROM book_replace_undo WHERE project_id = ?1", {projectId}));
  const auto* text = std::get_if<std::string>(&stored);
  // No row, or a value that is not text, means there is nothing to undo.
  if (text == nullptr) return std::optional<std::vector<ReplacedChapter>>();
  const Json entries = parseJsonOrDiscard(*text);
  // Stored text that does not give a JSON array also counts as nothing to undo.
  if (!entries.is_array()) return std::optional<std::vector<ReplacedChapter>>();
  std::vector<ReplacedChapter> out;
  for (const auto& e : entries) {
    // Entries that are not objects are skipped. An entry without a revision reads as 0.
    if (!e.is_object()) continue;
    out.push_back({fields::text(e, "id"), fields::text(e, "title"), fields::text(e, "content"),
                   e.value("revision", int64_t{0})});
  }
  return std::optional<std::vector<ReplacedChapter>>(std::move(out));
}

Status dropReplaceUndo(Database& db, const std::string& projectId) {
  QN_TRY(run(db, "DELETE FROM book_replace_undo WHERE project_id = ?1", {projectId}));
  return okStatus();
}

Result<TodayWords> todayWords(Database& db, const std::string& projectId) {
  TodayWords out;
  // For each chapter, today's words are its current count minus the day's base: chapter_words when
  // present, otherwise counted from the content. MAX(…, 0) keeps a shortened chapter from
  // subtracting, e.g. base 1200 and now 1500 gives 300, but now 1000 gives 0. SUM over no rows is
  // NULL, so COALESCE gives 0. An aggregate without GROUP BY returns one row, so day is always
  // filled.
  QN_TRY(forEachRow(db,
                    "SELECT qn_local_day(), COALESCE(SUM(MAX(COALESCE(w.words, "
                    "qn_count_words(c.content)) - d.base_words, 0)), 0) "
                    "FROM chapter_day_words d JOIN chapters c ON c.id = d.chapter_id "
                    "LEFT JOIN chapter_words w ON w.chapter_id = c.id "
                    "WHERE c.project_id = ?1 AND d.day = qn_local_day()",
                    {projectId}, [&](sqlite3_stmt* st) {
                      rows::Cols col(st);
                      out.day = col.text();
                      out.words = col.integer();
                    }));
  return out;
}

}  // namespace qn::store
