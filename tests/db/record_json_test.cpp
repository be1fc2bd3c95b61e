// Typed records read back exactly as the generic row mapping showed them:
// for every record kind, row → struct → JSON is byte for byte what
// `SELECT *` mapped column by column gives, including NULLs, JSON columns
// holding text that is not JSON, invalid UTF-8 and flag columns.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "db/database.h"
#include "db/record_json.h"
#include "db/record_rows.h"
#include "support/sql_rows.h"
#include "support/test_app.h"

namespace qn {
namespace {

// Reads rowid 1 through the typed reader with the record's own column list, then converts the
// struct to JSON and dumps it. A failed read records a test failure and returns an empty string,
// which then fails the comparison with the generic dump.
template <class T>
std::string typedJson(Database& db, const char* columns, const std::string& table) {
  auto row = rows::first<T>(db, std::string("SELECT ") + columns + " FROM " + table + " WHERE rowid=?1",
                            {int64_t{1}});
  EXPECT_TRUE(row.ok()) << (row.ok() ? "" : row.error());
  return row.ok() ? dumpJson(toJson(std::move(*row))) : std::string();
}

// One table under test: the row to insert, the shape the generic query is given, the typed reader,
// and the columns the generic query selects.
struct Case {
  const char* table;
  RowShape shape;  // how the generic mapping read the table
  const char* insert;
  std::function<std::string(Database&)> typed;
  const char* genericColumns = "*";  // the graph's list always named its columns
};

TEST(RecordJson, TypedRowsWriteTheGenericMappingsJson) {
  auto app = test::memoryApp();
  Database& db = *app->db;
  // Foreign keys are off so each row can name projects, chapters and characters that are never
  // inserted.
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys=OFF").ok());
  // The rows carry edge values: NULLs, a newline made with char(10), a blob cast to text, JSON
  // columns holding 'not json' or '{', nested JSON with a null, a fractional and a negative
  // coordinate, and flag values 0 and 1.
  const Case cases[] = {
      {"projects", {}, "INSERT INTO projects VALUES ('p', 'T' || char(10) || '书', NULL, 1, 2, '', 3)",
       [](Database& d) { return typedJson<Project>(d, rows::kProjectColumns, "projects"); }},
      {"volumes", {}, "INSERT INTO volumes VALUES ('v', 'p', '卷', 2, 1, 2, '纲', 1)",
       [](Database& d) { return typedJson<Volume>(d, rows::kVolumeColumns, "volumes"); }},
      {"chapters", {},
       "INSERT INTO chapters VALUES ('c', 'p', NULL, 1, CAST(X'E4B8ADFF' AS TEXT), '', '', '正文', 2, "
       "'draft', 1, 2, 0)",
       [](Database& d) { return typedJson<Chapter>(d, rows::kChapterColumns, "chapters"); }},
      {"chapter_snapshots", {}, "INSERT INTO chapter_snapshots VALUES ('s', 'p', 'c', '标', '文', 1, 5)",
       [](Database& d) { return typedJson<Snapshot>(d, rows::kSnapshotColumns, "chapter_snapshots"); }},
      {"characters", {{"aliases", "current_state"}, {}},
       "INSERT INTO characters VALUES ('h', 'p', '林', '[\"晚\"]', NULL, '冷', NULL, NULL, NULL, NULL, "
       "'not json', 'c', 3, 'protagonist', NULL, '声', 2)",
       [](Database& d) { return typedJson<Character>(d, rows::kCharacterColumns, "characters"); }},
      {"character_relationships", {},
       "INSERT INTO character_relationships VALUES ('r', 'p', 'a', 'b', '师徒', '', '注', 4)",
       [](Database& d) {
         return typedJson<Relationship>(d, rows::kRelationshipColumns, "character_relationships");
       }},
      {"world_settings", {{"tags", "related_ids"}, {}},
       "INSERT INTO world_settings VALUES ('w', 'p', '地理', '山', '', '[1,{\"a\":null}]', '', 0, 4, "
       "'态', NULL, 1)",
       [](Database& d) { return typedJson<WorldEntry>(d, rows::kWorldColumns, "world_settings"); }},
      {"foreshadowings", {},
       "INSERT INTO foreshadowings VALUES ('f', 'p', '玉', '', NULL, 'paid_off', 'c', 4, 0)",
       [](Database& d) { return typedJson<Foreshadowing>(d, rows::kForeshadowingColumns, "foreshadowings"); }},
      {"summaries", {{"scope_ref_ids"}, {}},
       "INSERT INTO summaries VALUES ('m', 'p', 'chapter', '[\"c\"]', '要', 4, 0)",
       [](Database& d) { return typedJson<Summary>(d, rows::kSummaryColumns, "summaries"); }},
      {"update_proposals", {{"proposed_change", "applied_old_value"}, {}},
       "INSERT INTO update_proposals VALUES ('u', 'p', 'world', '', '标', '改', '{\"state\":\"新\"}', "
       "'accepted', NULL, 6, '{\"entity_type\":\"world\",\"entity\":null}')",
       [](Database& d) { return typedJson<Proposal>(d, rows::kProposalColumns, "update_proposals"); }},
      {"style_templates", {{"excerpts", "hard_rules"}, "is_custom"},
       "INSERT INTO style_templates VALUES ('t', '', '风', '卡', 0, 7, '[\"段\"]', '{')",
       [](Database& d) { return typedJson<StyleTemplate>(d, rows::kStyleColumns, "style_templates"); }},
      {"sensitive_words", {{}, "enabled"}, "INSERT INTO sensitive_words VALUES (1, '词', '类', 1)",
       [](Database& d) { return typedJson<SensitiveWord>(d, rows::kWordColumns, "sensitive_words"); }},
      {"graph_positions", {}, "INSERT INTO graph_positions VALUES ('p', 'n', 1.5, -2)",
       [](Database& d) { return typedJson<GraphPosition>(d, rows::kGraphPositionColumns, "graph_positions"); },
       "node_id, x, y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // Emptying the table first leaves the inserted row as the only one, so both readers can select
    // it as rowid 1.
    ASSERT_TRUE(db.exec(std::string("DELETE FROM ") + c.table).ok());
    ASSERT_TRUE(db.exec(c.insert).ok()) << db.lastError();
    // The case's RowShape tells the generic mapping which columns it read specially.
    auto generic = queryFirst(db, std::string("SELECT ") + c.genericColumns + " FROM " + c.table + " WHERE rowid=1", {}, c.shape);
    ASSERT_TRUE(generic.ok());
    // The dumped strings are compared, so key order, escaping and number formatting must match as
    // well as the values.
    EXPECT_EQ(c.typed(db), dumpJson(*generic));
  }
}

}  // namespace
}  // namespace qn
