// Story bible, summaries, proposals, styles, words and settings through the
// dispatcher: the row mapping, the field readers and each retention rule.
#include <gtest/gtest.h>

#include <map>

#include "db/database.h"
#include "support/sql_rows.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;
using test::callError;

// SetUp runs before each test, so every test starts with a new app from test::memoryApp and one
// created book, whose id is kept in project for the writes below.
class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    app = test::memoryApp();
    project = call(*app, "create_project", {{"title", "书"}})["id"];
  }
  std::unique_ptr<App> app;
  std::string project;
};

TEST_F(Records, WorldSettingJsonTextFieldsAndReplaceSemantics) {
  // Each case gives the tags sent, the exact text expected in the tags column, and the value the
  // command returns. For example, a string holding JSON array text is stored as is and returned
  // parsed. Null, a number, or blank text made of spaces and U+3000 is stored as "[]". Text that
  // is not JSON is kept and returned as a plain string.
  struct Case {
    Json tags;
    const char* stored;
    Json returned;
  } cases[] = {
      {Json("[\"山\",\"水\"]"), "[\"山\",\"水\"]", Json::array({"山", "水"})},
      {Json::array({"a", 1}), "[\"a\",1]", Json::array({"a", 1})},
      {Json(nullptr), "[]", Json::array()},
      {Json("  \u3000"), "[]", Json::array()},
      {Json(5), "[]", Json::array()},
      {Json("不是 JSON"), "不是 JSON", Json("不是 JSON")},
  };
  // No case item carries an id, so each pass inserts a new entry; that gives six rows before the
  // replace check below.
  for (const auto& c : cases) {
    Json item = {{"project_id", project}, {"title", "t"}, {"tags", c.tags}};
    const Json row = call(*app, "upsert_world_setting", {{"item", item}});
    EXPECT_EQ(row["tags"], c.returned) << dumpJson(c.tags);
    // The column is read directly, so the check sees the stored text rather than the mapped value
    // the command returns.
    auto stored = queryScalar(*app->db, "SELECT tags FROM world_settings WHERE id=?1",
                              {row["id"].get<std::string>()});
    EXPECT_EQ(std::get<std::string>(stored.value()), c.stored);
    EXPECT_EQ(row["is_manual"], 1);  // not a flag column: stays an integer
  }
  // Replace semantics: a later write with only id, project and title empties the rest.
  Json row = call(*app, "upsert_world_setting",
                  {{"item", {{"project_id", project}, {"title", "城"}, {"content", "内容"},
                             {"current_state", "繁荣"}, {"tags", Json::array({"x"})},
                             {"parent_id", "p1"}}}});
  // The second write carries the id and only project and title. The checks below show every other
  // field reset to empty or null rather than kept from the first write.
  row = call(*app, "upsert_world_setting",
             {{"item", {{"id", row["id"]}, {"project_id", project}, {"title", "城"}}}});
  EXPECT_EQ(row["content"], "");
  EXPECT_EQ(row["current_state"], "");
  EXPECT_EQ(row["tags"], Json::array());
  EXPECT_TRUE(row["parent_id"].is_null());
  // Six case rows plus the one entry written twice makes 7, so the second write updated that row
  // instead of inserting another.
  EXPECT_EQ(call(*app, "list_world_settings", {{"projectId", project}}).size(), 7u);
}

// Deleting an entry lifts its children one level and changes nothing else of
// them: a child saved from another page after the deleting page read it
// keeps that text, and its revision stays the one that page holds.
TEST_F(Records, DeletingAWorldEntryLiftsItsChildrenAndKeepsTheirText) {
  // Creates a 势力 entry under the given parent id; passing nullptr makes it top-level.
  auto add = [&](const char* title, const Json& parent) {
    return call(*app, "upsert_world_setting",
                {{"item", {{"project_id", project}, {"category", "势力"}, {"title", title}, {"parent_id", parent}}}});
  };
  const Json top = add("青云宗", nullptr);
  const Json mid = add("外门", top["id"]);
  const Json child = add("杂役院", mid["id"]);
  add("内门", top["id"]);

  // This is a save from another page after the child was read. Since it passes the child's
  // revision as baseRevision, saved holds the revision that later checks must still see.
  Json edited = child;
  edited["content"] = "另一页写下的内容";
  const Json saved = call(*app, "upsert_world_setting", {{"item", edited}, {"baseRevision", child["revision"]}});

  // Deleting the middle entry must move 杂役院 up to 青云宗 without touching its content or revision.
  call(*app, "delete_world_setting", {{"id", mid["id"]}});
  std::map<std::string, Json> rows;
  for (const auto& r : call(*app, "list_world_settings", {{"projectId", project}})) rows[r["title"].get<std::string>()] = r;
  // Only 青云宗, 杂役院 and 内门 remain after the middle entry is gone.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows["杂役院"]["parent_id"], top["id"]);
  EXPECT_EQ(rows["杂役院"]["content"], "另一页写下的内容");
  EXPECT_EQ(rows["杂役院"]["revision"], saved["revision"]);
  EXPECT_EQ(rows["内门"]["parent_id"], top["id"]);  // not a child of the deleted one: untouched

  // A top-level entry's children become top-level.
  call(*app, "delete_world_setting", {{"id", top["id"]}});
  // With 青云宗 deleted, both of its former children, 杂役院 and 内门, must now have a null parent.
  for (const auto& r : call(*app, "list_world_settings", {{"projectId", project}})) {
    EXPECT_TRUE(r["parent_id"].is_null()) << r["title"];
  }
}

// A write naming its book may not reach into another book through the ids
// beside it: each is refused in the author's words and nothing of either
// book changes. An unknown book is named as such, not as the engine's
// foreign-key failure.
TEST_F(Records, WritesReachingIntoAnotherBookAreRefused) {
  // The second book gets a volume, a character and an entry. mine and myCharacter belong to the
  // fixture's book, so each case below pairs an id from one book with the other.
  const std::string other = call(*app, "create_project", {{"title", "另一本"}})["id"];
  const std::string theirVolume =
      call(*app, "create_volume", {{"projectId", other}, {"title", "彼卷"}, {"seqNo", 1}})["id"];
  const Json theirCharacter = call(*app, "upsert_character", {{"item", {{"project_id", other}, {"name", "彼人"}}}});
  const Json theirEntry = call(*app, "upsert_world_setting", {{"item", {{"project_id", other}, {"title", "彼地"}}}});
  const std::string mine = call(*app, "create_chapter", {{"projectId", project}, {"title", "此章"}, {"seqNo", 1}})["id"];
  const std::string myCharacter = call(*app, "upsert_character", {{"item", {{"project_id", project}, {"name", "此人"}}}})["id"];

  struct Case {
    const char* command;
    Json args;
    const char* says;
  };
  // Each case holds the command, its arguments and a fragment of the expected message. Matching
  // uses find, so the full error may carry more text around that fragment.
  const Case cases[] = {
      {"create_chapter", {{"projectId", "没有这本书"}, {"title", "章"}, {"seqNo", 1}}, "项目不存在"},
      {"create_chapter", {{"projectId", project}, {"title", "章"}, {"seqNo", 2}, {"volumeId", theirVolume}}, "卷属于另一本书"},
      {"update_chapter", {{"chapter", {{"id", mine}, {"volume_id", theirVolume}}}}, "卷属于另一本书"},
      {"upsert_character", {{"item", {{"id", theirCharacter["id"]}, {"project_id", project}, {"name", "夺"}}}}, "人物属于另一本书"},
      {"upsert_world_setting", {{"item", {{"id", theirEntry["id"]}, {"project_id", project}, {"title", "夺"}}}}, "设定条目属于另一本书"},
      {"upsert_world_setting", {{"item", {{"project_id", project}, {"title", "子"}, {"parent_id", theirEntry["id"]}}}}, "上级设定条目属于另一本书"},
      {"upsert_relationship", {{"item", {{"project_id", project}, {"character_a_id", myCharacter},
                                         {"character_b_id", theirCharacter["id"]}, {"relation_type", "仇"}}}}, "关系中的人物属于另一本书"},
  };
  for (const auto& c : cases) {
    const std::string e = callError(*app, c.command, c.args);
    EXPECT_NE(e.find(c.says), std::string::npos) << c.command << ": " << e;
  }
  // The other book's character still equals the row returned at creation, so the refused upsert
  // naming its id changed nothing.
  EXPECT_EQ(call(*app, "list_characters", {{"projectId", other}})[0], theirCharacter);
  EXPECT_EQ(call(*app, "list_world_settings", {{"projectId", other}}).size(), 1u);
  // The refused update_chapter left the chapter without a volume.
  EXPECT_TRUE(call(*app, "get_chapter", {{"id", mine}})["volume_id"].is_null());
  EXPECT_EQ(call(*app, "list_chapters", {{"projectId", project}}).size(), 1u);
  EXPECT_TRUE(call(*app, "list_world_settings", {{"projectId", project}}).empty());
  EXPECT_TRUE(call(*app, "list_relationships", {{"projectId", project}}).empty());
}

// A role of "Protagonist", "主角" or an empty string comes back as "supporting". Each call has no
// id, so it adds a new 乙 every time.
TEST_F(Records, CharactersNormaliseRoleAndParseState) {
  for (const char* role : {"Protagonist", "主角", ""}) {
    const Json c = call(*app, "upsert_character",
                        {{"item", {{"project_id", project}, {"name", "乙"}, {"role_type", role}}}});
    EXPECT_EQ(c["role_type"], "supporting") << role;
    EXPECT_EQ(c["aliases"], Json::array());
    EXPECT_EQ(c["current_state"], Json::object());
  }
  // Lowercase "protagonist" is kept. A current_state object comes back as an object, and the
  // numeric appearance 12 comes back as the string "12".
  const Json c = call(*app, "upsert_character",
                      {{"item", {{"project_id", project}, {"name", "Alice"}, {"role_type", "protagonist"},
                                 {"current_state", {{"位置", "京城"}}}, {"appearance", 12}}}});
  EXPECT_EQ(c["role_type"], "protagonist");
  EXPECT_EQ(c["current_state"]["位置"], "京城");
  EXPECT_EQ(c["appearance"], "12");
  // Latin names sort before Chinese ones (code-point order).
  const Json list = call(*app, "list_characters", {{"projectId", project}});
  EXPECT_EQ(list[0]["name"], "Alice");
  // A record naming no project fails the foreign key and writes nothing.
  EXPECT_NE(callError(*app, "upsert_character", {{"item", {{"project_id", "none"}, {"name", "丙"}}}})
                .find("FOREIGN KEY"),
            std::string::npos);
  // The count is 4: three 乙 rows plus Alice. The insert that failed the foreign key added nothing.
  EXPECT_EQ(call(*app, "list_characters", {{"projectId", project}}).size(), 4u);
}

TEST_F(Records, ForeshadowingCreateAndUpdatePaths) {
  // On creation the status is forced to "planted" and payoff_chapter_id to null, whatever the item
  // says. planted_chapter_id "c1" is kept, as the check further down shows.
  Json f = call(*app, "upsert_foreshadowing",
                {{"item", {{"project_id", project}, {"title", "玉佩"}, {"status", "paid_off"},
                           {"payoff_chapter_id", "c9"}, {"planted_chapter_id", "c1"}}}});
  EXPECT_EQ(f["status"], "planted");
  EXPECT_TRUE(f["payoff_chapter_id"].is_null());
  // A null or empty id creates too.
  for (Json id : {Json(nullptr), Json("")}) {
    const Json g = call(*app, "upsert_foreshadowing",
                        {{"item", {{"id", id}, {"project_id", project}, {"title", "新"}}}});
    ASSERT_TRUE(g.is_object());
    EXPECT_EQ(g["title"], "新");
  }
  // On update the payoff is taken, but project_id "ignored" is not; the book stays the fixture's
  // one, as the later check on project_id shows.
  f = call(*app, "upsert_foreshadowing",
           {{"item", {{"id", f["id"]}, {"title", "玉佩"}, {"status", "paid_off"},
                      {"payoff_chapter_id", "c5"}, {"project_id", "ignored"}}}});
  EXPECT_EQ(f["payoff_chapter_id"], "c5");
  // An update with a null payoff keeps the stored "c5". A missing status becomes an empty string.
  // Missing project and planted fields keep their stored values.
  f = call(*app, "upsert_foreshadowing",
           {{"item", {{"id", f["id"]}, {"title", "玉佩"}, {"payoff_chapter_id", nullptr}}}});
  EXPECT_EQ(f["payoff_chapter_id"], "c5");
  EXPECT_EQ(f["status"], "");
  EXPECT_EQ(f["project_id"], project);
  EXPECT_EQ(f["planted_chapter_id"], "c1");
  // The count is 3: the first entry plus the two created with a null or empty id.
  EXPECT_EQ(call(*app, "list_foreshadowings", {{"projectId", project}}).size(), 3u);
}

TEST_F(Records, GraphPositionsUpsertPerNode) {
  call(*app, "save_graph_position", {{"projectId", project}, {"nodeId", "a"}, {"x", 1}, {"y", 2}});
  // Writing node "a" again replaces its row, so one position remains, holding the latest x and y.
  // The integer -4 comes back as -4.0.
  call(*app, "save_graph_position", {{"projectId", project}, {"nodeId", "a"}, {"x", 3.5}, {"y", -4}});
  const Json pos = call(*app, "list_graph_positions", {{"projectId", project}});
  ASSERT_EQ(pos.size(), 1u);
  EXPECT_EQ(pos[0], Json({{"node_id", "a"}, {"x", 3.5}, {"y", -4.0}}));
  call(*app, "clear_graph_positions", {{"projectId", project}});
  EXPECT_TRUE(call(*app, "list_graph_positions", {{"projectId", project}}).empty());
}

TEST_F(Records, SummaryReplacementRules) {
  auto upsert = [&](const char* level, Json ids, const char* content) {
    return call(*app, "upsert_summary",
                {{"projectId", project}, {"level", level}, {"scopeRefIds", ids}, {"content", content}});
  };
  // At book level the second write replaces the first, so only "二" remains.
  upsert("book", Json::array(), "一");
  upsert("book", Json::array(), "二");
  // Chapter summaries are replaced when the new scope ids overlap an old one's. {"c"} shares
  // nothing with {"a","b"}, but {"b"} does, so "ab" goes.
  const Json ab = upsert("chapter", Json::array({"a", "b"}), "ab");
  EXPECT_EQ(ab["scope_ref_ids"], Json::array({"a", "b"}));
  upsert("chapter", Json::array({"c"}), "c");   // leaves ab
  upsert("chapter", Json::array({"b"}), "b");   // replaces ab (contains b)
  upsert("arc", Json::array({"b"}), "arc1");
  upsert("arc", Json::array({"b"}), "arc2");    // arcs accumulate
  const Json all = call(*app, "list_summaries", {{"projectId", project}});
  std::multiset<std::string> contents;
  for (const auto& s : all) contents.insert(s["content"]);
  EXPECT_EQ(contents, (std::multiset<std::string>{"二", "c", "b", "arc1", "arc2"}));
  // Editing a summary that a roll-up replaced is reported, not dropped.
  EXPECT_EQ(callError(*app, "update_summary", {{"id", ab["id"]}, {"content", "手改"}}),
            "摘要不存在: " + ab["id"].get<std::string>());
}

TEST_F(Records, AcceptedProposalsKeepThirtyUndoValuesAcrossProjects) {
  const std::string other = call(*app, "create_project", {{"title", "另一本"}})["id"];
  std::vector<std::string> ids;
  // There are 31 proposals: odd i go to the fixture's book (15) and even i to the other one (16).
  // The item's id "ignored" is not used. created_at is set to 100 + i so their age order is fixed.
  for (int i = 0; i < 31; ++i) {
    const Json p = call(*app, "create_proposal",
                        {{"proposal", {{"project_id", i % 2 ? project : other}, {"target_type", "character"},
                                       {"proposed_change", {{"n", i}}}, {"id", "ignored"}}}});
    EXPECT_EQ(p["status"], "pending");
    EXPECT_EQ(p["proposed_change"]["n"], i);
    (void)run(*app->db, "UPDATE update_proposals SET created_at=?2 WHERE id=?1",
        {p["id"].get<std::string>(), static_cast<int64_t>(100 + i)});
    ids.push_back(p["id"]);
  }
  for (int i = 0; i < 31; ++i) {
    // All 31 are accepted, and only the last passes a null old value.
    call(*app, "set_proposal_applied", {{"id", ids[i]}, {"oldValue", i == 30 ? Json(nullptr) : Json({{"old", i}})}});
  }
  auto undo = [&](const std::string& id) {
    return queryScalar(*app->db, "SELECT applied_old_value FROM update_proposals WHERE id=?1", {id}).value();
  };
  // Undo values are kept for thirty proposals across both books, so the oldest, ids[0], has its
  // value cleared to SQL NULL while ids[1] keeps it.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(undo(ids[0])));
  EXPECT_EQ(std::get<std::string>(undo(ids[1])), "{\"old\":1}");
  // A null old value is stored as the text "null", which stays distinct from a cleared NULL.
  EXPECT_EQ(std::get<std::string>(undo(ids[30])), "null");
  EXPECT_EQ(call(*app, "list_proposals", {{"projectId", project}, {"status", "accepted"}}).size(), 15u);
  // After ids[1] is rejected, the book still lists 15 when status is null or absent, so those
  // calls list every status.
  call(*app, "set_proposal_status", {{"id", ids[1]}, {"status", "rejected"}});
  EXPECT_EQ(call(*app, "list_proposals", {{"projectId", project}, {"status", nullptr}}).size(), 15u);
  EXPECT_EQ(call(*app, "list_proposals", {{"projectId", project}}).size(), 15u);
}

TEST_F(Records, StyleTemplatesFlagAndOrder) {
  // is_custom false stays false, and project_id defaults to an empty string. The excerpt objects
  // come back with their fields.
  const Json a = call(*app, "upsert_style_template",
                      {{"item", {{"name", "甲"}, {"is_custom", false}, {"created_at", 5},
                                 {"excerpts", Json::array({{{"text", "例"}, {"scene", "对话"}}})}}}});
  EXPECT_EQ(a["is_custom"], false);
  EXPECT_EQ(a["project_id"], "");
  EXPECT_EQ(a["excerpts"][0]["scene"], "对话");
  // The string "yes" reads as true for is_custom, and style_card defaults to an empty string. The
  // list puts 乙 before 甲, whose created_at was given as 5.
  const Json b = call(*app, "upsert_style_template", {{"item", {{"name", "乙"}, {"is_custom", "yes"}}}});
  EXPECT_EQ(b["is_custom"], true);
  EXPECT_EQ(b["style_card"], "");
  EXPECT_EQ(call(*app, "list_style_templates")[0]["name"], "乙");
}

TEST_F(Records, SensitiveWords) {
  // A new word is enabled by default.
  const Json w = call(*app, "upsert_sensitive_word", {{"word", {{"word", "词"}, {"category", "甲"}}}});
  EXPECT_EQ(w["enabled"], true);
  // Adding an existing word returns it unchanged.
  const Json again = call(*app, "upsert_sensitive_word",
                          {{"word", {{"word", "词"}, {"category", "乙"}, {"enabled", false}}}});
  EXPECT_EQ(again, w);
  const Json other = call(*app, "upsert_sensitive_word", {{"word", {{"word", "另"}}}});
  EXPECT_EQ(other["category"], "");
  // Renaming onto an existing word fails the unique constraint and changes nothing.
  EXPECT_NE(callError(*app, "upsert_sensitive_word",
                      {{"word", {{"id", other["id"]}, {"word", "词"}}}})
                .find("UNIQUE"),
            std::string::npos);
  const Json edited = call(*app, "upsert_sensitive_word",
                           {{"word", {{"id", other["id"]}, {"word", "另外"}, {"enabled", false}}}});
  EXPECT_EQ(edited["enabled"], false);
  // An unknown integer id is an error naming that id. Below, 2.0 is refused as a non-integer even
  // though its value is whole.
  EXPECT_EQ(callError(*app, "upsert_sensitive_word", {{"word", {{"id", 999}, {"word", "无"}}}}),
            "敏感词不存在: 999");
  EXPECT_EQ(callError(*app, "delete_sensitive_word", {{"id", 2.0}}),
            "命令 delete_sensitive_word 的参数 id 类型错误：应为整数");
  call(*app, "delete_sensitive_word", {{"id", w["id"]}});
  EXPECT_EQ(call(*app, "list_sensitive_words").size(), 1u);
  // Resetting to defaults leaves this app's list empty.
  call(*app, "reset_sensitive_words_defaults");
  EXPECT_TRUE(call(*app, "list_sensitive_words").empty());
}

TEST_F(Records, SettingsStoreAndReadFailures) {
  // A key never set reads as null. An empty string is stored and read back as an empty string.
  EXPECT_TRUE(call(*app, "kv_get", {{"key", "never"}}).is_null());
  call(*app, "kv_set", {{"key", "k"}, {"value", ""}});
  EXPECT_EQ(call(*app, "kv_get", {{"key", "k"}}), "");
  (void)run(*app->db, "INSERT OR REPLACE INTO app_settings VALUES ('n', NULL)");
  EXPECT_TRUE(call(*app, "kv_get", {{"key", "n"}}).is_null());
  // A failing read is an error, not "absent".
  ASSERT_TRUE(app->db->exec("ALTER TABLE app_settings RENAME TO app_settings_gone").ok());
  EXPECT_NE(callError(*app, "kv_get", {{"key", "k"}}).find("no such table"), std::string::npos);
}

TEST(RowMapping, ColumnTypesFlagsAndBrokenText) {
  auto app = test::memoryApp();
  // The five columns have no declared type, so each row keeps whatever storage class its value
  // has.
  ASSERT_TRUE(app->db->exec("CREATE TABLE t (a, b, c, d, e)").ok());
  ASSERT_TRUE(app->db->exec("INSERT INTO t VALUES (1, 2.5, 'x', X'00FF', NULL);"
                            "INSERT INTO t VALUES (0, 1e999, CAST(X'61FF62' AS TEXT), 'txt', 3);"
                            "INSERT INTO t VALUES (7, -1e999, '[1,2', 'y', 0.5);")
                  .ok());
  // The options name c in the first slot and a in the second. The checks show a read as a boolean
  // (1 and 7 true, 0 false), and c kept as a string when it is not valid JSON.
  auto rows = queryRows(*app->db, "SELECT * FROM t ORDER BY rowid", {}, {{"c"}, "a"});
  ASSERT_TRUE(rows.ok());
  const Json& r = *rows;
  // A REAL is returned as a number, a blob as an array of its bytes (X'00FF' gives [0, 255]), and
  // NULL as null.
  EXPECT_EQ(r[0], Json({{"a", true}, {"b", 2.5}, {"c", "x"}, {"d", {0, 255}}, {"e", nullptr}}));
  EXPECT_EQ(r[1]["a"], false);
  // 1e999 and -1e999 overflow to infinity in SQLite.
  EXPECT_TRUE(r[1]["b"].is_null());           // infinite REAL → null
  EXPECT_EQ(r[1]["c"], "a\xEF\xBF\xBD" "b");  // invalid UTF-8 → U+FFFD
  EXPECT_EQ(r[2]["a"], true);
  EXPECT_EQ(r[2]["c"], "[1,2");               // not JSON: stays a string
  // With e as the flag column, the integer 3 reads as true.
  auto flagged = queryRows(*app->db, "SELECT e FROM t ORDER BY rowid", {}, {{}, "e"});
  EXPECT_EQ((*flagged)[1]["e"], true);
  EXPECT_EQ((*flagged)[2]["e"], false);       // a non-integer number is false
  // dumpJson must not throw on these rows, including the replaced invalid UTF-8 and the nulls from
  // infinite values.
  EXPECT_NO_THROW(dumpJson(r));
}

}  // namespace
}  // namespace qn
