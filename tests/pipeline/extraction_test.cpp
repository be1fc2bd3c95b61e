// Extraction into proposals: parsing messy and cut-off answers, tying the
// model's names to stored records, the proposal shapes and de-duplication.
#include <gtest/gtest.h>

#include "pipeline/extraction.h"

namespace qn::test {
namespace {

using pipeline::buildProposals;
using pipeline::CharacterResolver;
using pipeline::ExtractionBook;
using pipeline::parseExtractionAnswer;

// Builds one answer element with the four keys that parseExtractionAnswer and buildProposals read.
// The build tests pass these values straight to buildProposals, so no text parsing is involved
// there.
Json item(const std::string& type, const std::string& label, const std::string& summary, const Json& change) {
  return {{"target_type", type}, {"target_label", label}, {"change_summary", summary}, {"change", change}};
}

// Joins the dumped items with commas inside brackets, so two items give "[A,B]". The parse test
// then wraps or cuts this well-formed text to make broken answers.
std::string arrayOf(const std::vector<Json>& items) {
  std::string s = "[";
  for (size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i].dump();
  return s + "]";
}

TEST(ExtractionParse, MessyAndCutOffAnswers) {
  const Json a = item("character", "林川", "甲", {{"abilities", "筑基"}});
  const Json b = item("world", "青云宗", "乙", {{"state", "被围"}});
  const Json c = item("foreshadowing", "古镜", "丙", {{"title", "古镜"}, {"description", "异动"}});
  const Json d = item("character", "赵四", "丁", {{"goals", "复仇"}});
  const std::string four = arrayOf({a, b, c, d});
  struct Case {
    const char* name;
    std::string answer;
    size_t items;
  };
  // The "cut inside the fourth item" case drops the last 12 bytes, which removes the closing
  // bracket and the end of d's object. Only the three whole items before it are expected back. The
  // "items without a summary" case expects elements with no string change_summary, and
  // non-objects, to yield nothing.
  const std::vector<Case> cases = {
      {"prose and fence", "分析如下：\n```json\n" + four + "\n```\n以上。", 4},
      {"trailing comma", "[" + a.dump() + ",]", 1},
      {"cut inside the fourth item", four.substr(0, four.size() - 12), 3},
      {"cut after a nested object", "[" + a.dump() + "," + b.dump().substr(0, 40), 1},
      {"no bracket", "没有变化", 0},
      {"empty array", "[]", 0},
      {"items without a summary", R"([{"target_type":"character"},{"change_summary":3},"x"])", 0},
  };
  // SCOPED_TRACE tags each failure with the case name, so one loop can report several cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseExtractionAnswer(c.answer).size(), c.items);
  }
}

// Only id, name and aliases are set; aliases default to an empty JSON array.
Character person(const std::string& id, const std::string& name, Json aliases = Json::array()) {
  Character c;
  c.id = id;
  c.name = name;
  c.aliases = std::move(aliases);
  return c;
}

// The shared roster: c1 with one alias, c2 whose name starts with the same character as c1's, and
// c3 with an alias. The shared first character is what the one-character label in the resolver
// table probes.
std::vector<Character> cast() {
  return {person("c1", "林川", {"川哥"}), person("c2", "林霜"), person("c3", "赵四海", {"老赵"})};
}

// Every place gets the same category; only id and title vary.
WorldEntry place(const std::string& id, const std::string& title) {
  WorldEntry w;
  w.id = id;
  w.title = title;
  w.category = "势力";
  return w;
}

TEST(ExtractionNames, ExactPartialAndAmbiguous) {
  const auto people = cast();
  CharacterResolver r(people);
  struct Case {
    const char* label;
    std::optional<std::string> id;
  };
  // The table pins the resolver's order of rules. An exact name or alias wins. Otherwise a label
  // that is part of exactly one name, or contains exactly one name, resolves to it. A
  // one-character label matches only exactly. A label that contains two names, or matches nothing,
  // gives nullopt.
  for (const auto& c : std::vector<Case>{{"林川", "c1"},
                                         {"川哥", "c1"},
                                         {"四海", "c3"},       // part of one name
                                         {"赵四海将军", "c3"},  // contains one name
                                         {"林", std::nullopt},  // one character: exact only
                                         {"林川林霜", std::nullopt},  // contains two names
                                         {"老", std::nullopt},
                                         {"路人", std::nullopt}}) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(r.resolve(c.label), c.id);
  }
  // The second name is a prefix of the first. So the short label is exact for b while also being
  // part of a's name, and the label with an extra character contains both names and resolves to
  // nothing.
  const std::vector<Character> two = {person("a", "苏眉儿"), person("b", "苏眉")};
  EXPECT_EQ(CharacterResolver(two).resolve("苏眉"), "b");    // exact wins
  EXPECT_EQ(CharacterResolver(two).resolve("眉儿"), "a");
  EXPECT_EQ(CharacterResolver(two).resolve("苏眉儿子"), std::nullopt);  // contains both
}

ExtractionBook book() {
  ExtractionBook b;
  b.projectId = "p";
  b.chapterId = "ch";
  b.characters = cast();
  // Newest first, as listed: an older entry of the same title must not win.
  b.places = {place("w1", "青云宗"), place("w0", "青云宗")};
  return b;
}

// Eleven items go in and seven proposals are expected. Dropped are: the change whose only field is
// blank, the relationship of one person with himself through an alias, the unknown world title,
// the resolved foreshadowing, the unknown type, and three of the new character's four relations.
TEST(ExtractionBuild, ShapesOfEachType) {
  const std::vector<Json> items = {
      item("character", "川哥", "林川受伤", {{"current_state_merge", {{"伤势", "重"}, {"层数", 3}}}, {"goals", " 复仇 "}}),
      item("character", "林川", "空变化", {{"goals", "  "}}),
      item("new_character", "黑袍人", "黑袍人登场",
           {{"name", " 黑袍人 "}, {"is_main", true}, {"background", "来历不明"}, {"appearance", ""},
            {"first_state", {{"作者注·本名", "苏眉"}}},
            {"relations", {{{"b", "林川"}, {"relation_type", "宿敌"}, {"status", " 交手 "}},
                           {{"b", "黑袍人"}, {"relation_type", "自己"}},
                           {{"b", "无名"}, {"relation_type", "x"}},
                           {{"b", "赵四海"}, {"relation_type", " "}}}}}),
      item("relationship", "", "结盟", {{"a", "赵四海"}, {"b", "黑袍人"}, {"relation_type", "盟友"}}),
      item("relationship", "", "自己", {{"a", "林川"}, {"b", "川哥"}}),
      item("world", "青云宗", "宗门被围", {{"state", " 被魔道围困 "}}),
      item("world", "天规", "规则变化", {{"state", "改变"}}),
      item("foreshadowing", "", "埋下古镜", {{"title", "古镜"}, {"description", "镜面裂开"}}),
      item("foreshadowing", "玉佩", "玉佩回收", {{"event", "paid_off"}}),
      item("foreshadowing", "x", "已解决", {{"event", "resolved"}}),
      item("unknown", "x", "未知类型", Json::object()),
  };
  // book() lists the two same-titled places newest first, so the world item must resolve to w1.
  const auto out = buildProposals(items, book());
  std::vector<std::string> summaries;
  for (const auto& p : out) summaries.push_back(p["change_summary"]);
  // The summaries come out in input order. The new character's one surviving relation gets a
  // generated summary and sits right after the character itself.
  EXPECT_EQ(summaries, (std::vector<std::string>{"林川受伤", "黑袍人登场", "新角色「黑袍人」的初始关系：宿敌", "结盟",
                                                 "宗门被围", "埋下古镜", "玉佩回收"}));
  ASSERT_EQ(out.size(), 7u);

  EXPECT_EQ(out[0]["target_id"], "c1");
  EXPECT_EQ(out[0]["target_label"], "林川");
  // The alias label is replaced by the stored name and id. The number 3 in the state merge becomes
  // the string "3", while the goals text keeps its spaces.
  EXPECT_EQ(out[0]["proposed_change"],
            (Json{{"current_state_merge", {{"伤势", "重"}, {"层数", "3"}}}, {"goals", " 复仇 "}}));

  // A new character has no stored id yet, so target_id is empty. The proposed change is also
  // expected to have the name trimmed, is_main mapped to role_type "protagonist", the empty
  // appearance left out, first_state renamed current_state, and the chapter id added as first
  // appearance.
  EXPECT_EQ(out[1]["target_id"], "");
  EXPECT_EQ(out[1]["proposed_change"],
            (Json{{"name", "黑袍人"}, {"role_type", "protagonist"}, {"background", "来历不明"},
                  {"current_state", {{"作者注·本名", "苏眉"}}}, {"first_appear_chapter_id", "ch"}}));

  // A relation target_id is the two ids joined by "|". The not-yet-stored character is referred to
  // as "new:" plus its name, both here and in a relationship item naming it later.
  EXPECT_EQ(out[2]["target_id"], "黑袍人|c1");
  EXPECT_EQ(out[2]["target_label"], "黑袍人 ↔ 林川");
  EXPECT_EQ(out[2]["proposed_change"]["relation_update"],
            (Json{{"character_a_id", "new:黑袍人"}, {"character_b_id", "c1"}, {"relation_type", "宿敌"},
                  {"status", "交手"}}));

  // A relationship item with no status still carries status as an empty string.
  EXPECT_EQ(out[3]["target_id"], "c3|new:黑袍人");
  EXPECT_EQ(out[3]["proposed_change"]["relation_update"]["status"], "");
  // The world state is trimmed and nothing else is proposed.
  EXPECT_EQ(out[4]["target_id"], "w1");
  EXPECT_EQ(out[4]["proposed_change"], (Json{{"state", "被魔道围困"}}));
  EXPECT_EQ(out[5]["proposed_change"], (Json{{"title", "古镜"}, {"description", "镜面裂开"}}));
  // A paid_off event with an empty change takes its title from the item's label.
  EXPECT_EQ(out[6]["target_label"], "玉佩");
  EXPECT_EQ(out[6]["proposed_change"], (Json{{"title", "玉佩"}}));
  // Every proposal carries the book's project id and the chapter as its source.
  for (const auto& p : out) {
    EXPECT_EQ(p["project_id"], "p");
    EXPECT_EQ(p["source_chapter_id"], "ch");
  }
}

// A new character is dropped when its name equals a stored name or alias, is part of one stored
// name, or contains one.
TEST(ExtractionBuild, NewCharacterNamingAnExistingOneIsDropped) {
  for (const char* name : {"林川", "川哥", "赵四", "赵四海大侠"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(buildProposals({item("new_character", name, "登场", {{"name", name}})}, book()).empty());
  }
}

TEST(ExtractionBuild, DuplicatesOfPendingAndOfTheSameAnswerAreDropped) {
  ExtractionBook b = book();
  // Pending keys take the form type|target id|summary. This one matches the injury item after its
  // label resolves to c1.
  b.pendingKeys.insert("character|c1|林川受伤");
  const Json hurt = item("character", "林川", "林川受伤", {{"current_state_merge", {{"伤势", "重"}}}});
  const Json plant = item("foreshadowing", "古镜", "埋下古镜", {{"title", "古镜"}, {"description", "裂"}});
  // The second copy of the foreshadowing item repeats the first within the same answer, so only
  // one survives.
  const auto out = buildProposals({hurt, plant, plant}, b);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["change_summary"], "埋下古镜");
}

TEST(ExtractionPrompt, SectionsAndCuts) {
  pipeline::ExtractionInputs in;
  in.knownCharacters = "林川、赵四";
  in.knownPlaces = "（无）";
  in.intent = std::string(2100, 'i');
  in.body = std::string(12100, 'b');
  // Intent is 2100 units and body 12100; the expected prompt holds 2000 and 12000 of them, with
  // the body last.
  const auto p = pipeline::extractionPrompt(in, false);
  EXPECT_EQ(p.user.rfind("【已知人物】林川、赵四\n\n【已知势力/地理】（无）\n【本章细纲", 0), 0u);
  EXPECT_NE(p.user.find("\n" + std::string(2000, 'i') + "\n\n【相关设定】\n（无）\n\n【本章正文】\n"),
            std::string::npos);
  // The last 12001 units are the separating line feed and the kept body.
  EXPECT_EQ(p.user.substr(p.user.size() - 12001), "\n" + std::string(12000, 'b'));
  // With an empty intent, the outline section and its heading are left out entirely.
  in.intent.clear();
  EXPECT_EQ(pipeline::extractionPrompt(in, false).user.find("本章细纲"), std::string::npos);
}

}  // namespace
}  // namespace qn::test
