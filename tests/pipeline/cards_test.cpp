// Character cards and the choice of characters and world entries.
#include <gtest/gtest.h>

#include "pipeline/cards.h"

namespace qn::pipeline {
namespace {

// Builds a character whose id comes from its name, so distinct names give distinct ids.
Character character(const std::string& name, Json aliases = Json::array()) {
  Character c;
  c.id = "id-" + name;
  c.name = name;
  c.aliases = std::move(aliases);
  return c;
}

WorldEntry world(const std::string& title, const std::string& category, Json tags = Json::array()) {
  WorldEntry w;
  w.title = title;
  w.category = category;
  w.tags = std::move(tags);
  return w;
}

// Turns the returned indices back into names, keeping the returned order.
std::vector<std::string> names(const std::vector<Character>& rows, const std::vector<size_t>& idx) {
  std::vector<std::string> out;
  for (size_t i : idx) out.push_back(rows[i].name);
  return out;
}

std::vector<std::string> titles(const std::vector<WorldEntry>& rows, const std::vector<size_t>& idx) {
  std::vector<std::string> out;
  for (size_t i : idx) out.push_back(rows[i].title);
  return out;
}

TEST(FormatCharacterCard, AllFieldsInOrder) {
  Character c = character("林川", {"川哥", "小林"});
  c.roleType = "protagonist";
  c.background = "孤儿";
  c.appearance = "瘦高";
  c.personality = "隐忍";
  c.voice = "话少";
  c.abilities = "筑基";
  c.goals = "复仇";
  c.secrets = "身世";
  c.arcNotes = "由怯到勇";
  // Each state entry is written as key:value, and entries are joined by a full-width semicolon;
  // numbers and booleans appear as plain text.
  c.currentState = {{"伤势", "左臂骨折"}, {"年龄", 17}, {"在场", true}};
  // The protagonist role gives the main-character tag, aliases are joined by a slash, and fields
  // follow a fixed order.
  EXPECT_EQ(formatCharacterCard(c),
            "【主要角色】【人物】林川（别名：川哥/小林）\n背景：孤儿\n外貌：瘦高\n性格：隐忍\n"
            "语言指纹：话少\n能力/等级：筑基\n目标：复仇\n秘密：身世\n成长弧线：由怯到勇\n"
            "当前状态：伤势:左臂骨折；年龄:17；在场:true");
}

TEST(FormatCharacterCard, EmptyFieldsLeftOut) {
  Character c = character("路人");
  c.background = "";
  c.appearance = std::nullopt;
  c.currentState = Json::object();
  // A null field, an empty string and an empty state object all give no line; with no role type
  // the card gets the minor-character tag.
  EXPECT_EQ(formatCharacterCard(c), "【次要角色】【人物】路人");
}

TEST(SelectRelevantCharacters, ScoresSortsAndFallsBack) {
  std::vector<Character> chars;
  for (const char* n : {"甲", "乙", "丙", "丁", "戊", "己", "庚"}) chars.push_back(character(n));
  // When no name appears in the text, the fallback is the first six characters in list order.
  EXPECT_EQ(names(chars, selectRelevantCharacters(chars, "无人出场")),
            (std::vector<std::string>{"甲", "乙", "丙", "丁", "戊", "己"}));
  // An empty list gives an empty result, whatever the text.
  EXPECT_TRUE(selectRelevantCharacters({}, "甲").empty());

  // 丙 by name and alias (20), then 甲 and 庚 (10 each) in list order.
  chars[2].aliases = {"阿丙"};
  EXPECT_EQ(names(chars, selectRelevantCharacters(chars, "庚遇见阿丙，甲在旁")),
            (std::vector<std::string>{"丙", "甲", "庚"}));
}

TEST(SelectRelevantCharacters, EmptyNamesAndAliasesNeverMatch) {
  std::vector<Character> chars = {character("", {"", "阿七"}), character("八")};
  // An empty name or alias would be found in any text, so it is skipped, and the first character
  // matches only through its alias.
  EXPECT_EQ(selectRelevantCharacters(chars, "八"), (std::vector<size_t>{1}));
  EXPECT_EQ(selectRelevantCharacters(chars, "阿七来了"), (std::vector<size_t>{0}));
}

TEST(SelectRelevantWorld, ScoresRulesAndLimit) {
  std::vector<WorldEntry> entries = {
      world("城", "地理"),                   // one-character title: 8
      world("青云宗", "势力", {"宗门", ""}),  // title 10 + tag 4
      world("灵气", "规则"),                  // matched rule: at its scored place
      world("", "地理"),                      // an empty title never matches
      world("禁制", "力量体系"),              // unmatched rule: appended
  };
  const std::string probe = "城外的青云宗宗门，灵气稀薄";
  // The highest-scoring title comes first. The matched rule keeps its scored place, the unmatched
  // rule comes last, and the empty title is absent.
  EXPECT_EQ(titles(entries, selectRelevantWorld(entries, probe)),
            (std::vector<std::string>{"青云宗", "灵气", "城", "禁制"}));

  std::vector<WorldEntry> many;
  // Fifteen unmatched rules and one matched place: the result is capped at 12, with the scored
  // entry at index 15 first and then rules from index 0 in list order.
  for (int i = 0; i < 15; ++i) many.push_back(world("规" + std::to_string(i), "规则"));
  many.push_back(world("北境", "地理"));
  const auto picked = selectRelevantWorld(many, "北境");
  ASSERT_EQ(picked.size(), 12u);
  EXPECT_EQ(picked[0], 15u);
  EXPECT_EQ(picked[1], 0u);
}

TEST(StateText, ValuesWrittenAsThePageWould) {
  // Null becomes empty, arrays are joined with commas, and a non-object gives an empty string.
  EXPECT_EQ(stateText(Json{{"a", 12}, {"b", 1.5}, {"c", false}, {"d", nullptr}, {"e", {"x", "y"}}}),
            "a:12；b:1.5；c:false；d:；e:x,y");
  EXPECT_EQ(stateText(Json("not an object")), "");
}

}  // namespace
}  // namespace qn::pipeline
