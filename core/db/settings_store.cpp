/*
 * Gives typed reads and writes of style templates, sensitive words and app_settings, each as one
 * or two SQL statements on the given connection. Each upsert writes first and then reads the row
 * back by id through rows::first, using the column list from record_rows, so the caller gets the
 * stored form. List reads go through rows::all. The SQL text of those reads is assembled once into
 * function-local statics by the select helper.
 */
#include "db/settings_store.h"

#include "common/ids.h"
#include "common/json.h"
#include "db/record_rows.h"

namespace qn::store {

namespace {

// Joins a column list and the FROM remainder: select("a, b", "t WHERE id=?1") gives "SELECT a, b
// FROM t WHERE id=?1".
std::string select(const char* columns, const char* rest) {
  return std::string("SELECT ") + columns + " FROM " + rest;
}

}  // namespace

// ---- style templates ----

Result<std::vector<StyleTemplate>> listStyles(Database& db) {
  // Built on the first call and reused; rowid breaks ties between templates created in the same
  // millisecond.
  static const std::string sql =
      select(rows::kStyleColumns, "style_templates ORDER BY created_at DESC, rowid");
  return rows::all<StyleTemplate>(db, sql);
}

Result<std::optional<StyleTemplate>> upsertStyle(Database& db, const StyleWrite& w) {
  // OR REPLACE lets a row that conflicts on this id be replaced as a whole, so created_at becomes
  // the given value or now, never the old row's; project_id is always the empty string.
  QN_TRY(run(db,
             "INSERT OR REPLACE INTO style_templates (id, project_id, name, style_card, excerpts, "
             "hard_rules, is_custom, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
             {w.id, std::string(), w.name, w.styleCard, w.excerptsJson, w.hardRulesJson,
              static_cast<int64_t>(w.isCustom ? 1 : 0), w.createdAt.value_or(nowMs())}));
  static const std::string sql = select(rows::kStyleColumns, "style_templates WHERE id=?1");
  return rows::first<StyleTemplate>(db, sql, {w.id});
}

Status deleteStyle(Database& db, const std::string& id) {
  QN_TRY(run(db, "DELETE FROM style_templates WHERE id=?1", {id}));
  return okStatus();
}

// ---- sensitive words ----

Result<std::vector<SensitiveWord>> listWords(Database& db) {
  static const std::string sql =
      select(rows::kWordColumns, "sensitive_words ORDER BY category, word, id");
  return rows::all<SensitiveWord>(db, sql);
}

Result<std::optional<SensitiveWord>> upsertWord(Database& db, std::optional<int64_t> givenId,
                                                const std::string& word,
                                                const std::string& category, bool enabled) {
  const int64_t flag = enabled ? 1 : 0;
  int64_t id = 0;
  if (givenId) {
    id = *givenId;
    QN_ASSIGN_OR_RETURN(int64_t changed,
                        run(db, "UPDATE sensitive_words SET word=?2, category=?3, enabled=?4 WHERE id=?1",
                            {id, word, category, flag}));
    // An update that matched no row reports not found rather than inserting one.
    if (changed == 0) return notFoundError("敏感词不存在: " + std::to_string(id));
  } else {
    // When the insert is ignored, the existing row keeps its category and flag; the lookup by word
    // then returns that row's id, so the caller still gets the stored entry.
    QN_TRY(run(db, "INSERT OR IGNORE INTO sensitive_words (word, category, enabled) VALUES (?1,?2,?3)",
               {word, category, flag}));
    auto found = queryScalar(db, "SELECT id FROM sensitive_words WHERE word=?1", {word});
    // A failed lookup, or one that does not yield an integer, leaves id at 0, and the final read
    // looks up that id.
    if (found.ok()) {
      if (const auto* v = std::get_if<int64_t>(&found.value())) id = *v;
    }
  }
  static const std::string sql = select(rows::kWordColumns, "sensitive_words WHERE id=?1");
  return rows::first<SensitiveWord>(db, sql, {id});
}

Status deleteWord(Database& db, int64_t id) {
  QN_TRY(run(db, "DELETE FROM sensitive_words WHERE id=?1", {id}));
  return okStatus();
}

// Empties the whole table in one statement, with no bound parameters.
Status clearWords(Database& db) { return db.exec("DELETE FROM sensitive_words;"); }

// ---- key/value settings ----

Result<std::optional<std::string>> kvGet(Database& db, const std::string& key) {
  QN_ASSIGN_OR_RETURN(Param v, queryScalar(db, "SELECT value FROM app_settings WHERE key = ?1", {key}));
  // Converts any stored type to text: an integer 42 becomes "42", and a real is written as JSON
  // number text; any other value yields an empty optional.
  if (const auto* s = std::get_if<std::string>(&v)) return std::optional<std::string>(*s);
  if (const auto* i = std::get_if<int64_t>(&v)) return std::optional<std::string>(std::to_string(*i));
  if (const auto* d = std::get_if<double>(&v)) return std::optional<std::string>(dumpJson(Json(*d)));
  return std::optional<std::string>();
}

Status kvSet(Database& db, const std::string& key, const std::string& value) {
  // OR REPLACE lets a write that conflicts with an existing row for the key replace it, so setting
  // a key twice leaves the second value.
  QN_TRY(run(db, "INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)", {key, value}));
  return okStatus();
}

Status kvDelete(Database& db, const std::string& key) {
  QN_TRY(run(db, "DELETE FROM app_settings WHERE key = ?1", {key}));
  return okStatus();
}

}  // namespace qn::store
