// Style presets, the scene classifier, style text and legacy cards.
#include <gtest/gtest.h>

#include "common/jstext.h"
#include "style/presets.h"
#include "style/style_text.h"

namespace qn::style {
namespace {

// Builds one excerpt object with the three fields the style code reads; the note stays an empty
// string when none is given.
Json excerpt(const std::string& scene, const std::string& text, const std::string& note = "") {
  return Json{{"text", text}, {"scene", scene}, {"note", note}};
}

// A template with only a card and empty arrays takes the legacy path of styleText.
StyleTemplate makeStyle(Json excerpts, Json hardRules = Json::array(), const std::string& card = "") {
  StyleTemplate s;
  s.excerpts = std::move(excerpts);
  s.hardRules = std::move(hardRules);
  s.styleCard = card;
  return s;
}

TEST(StylePresets, SixPresetsWithFourScenesOfTheRightLength) {
  const Json& presets = stylePresets();
  ASSERT_EQ(presets.size(), 6u);
  const std::vector<std::string> expectedNames = {"热血爽文", "克制文艺", "轻松日常",
                                                  "悬疑压抑", "古韵仙侠", "都市烟火"};
  for (size_t p = 0; p < presets.size(); ++p) {
    const Json& preset = presets[p];
    EXPECT_EQ(preset["name"], expectedNames[p]);
    EXPECT_FALSE(js::isBlank(preset["description"].get<std::string>()));
    ASSERT_EQ(preset["excerpts"].size(), 4u) << preset["name"];
    for (size_t i = 0; i < 4; ++i) {
      const Json& e = preset["excerpts"][i];
      // Excerpt i of every preset must carry scene kScenes[i], so presets keep the scene order
      // index by index.
      EXPECT_EQ(e["scene"], kScenes[i]) << preset["name"];
      // Length is counted in UTF-16 code units, not bytes, so each preset excerpt must hold 119 to
      // 160 units.
      const size_t len = js::utf16Length(e["text"].get<std::string>());
      EXPECT_GE(len, 119u) << preset["name"] << " " << e["scene"];
      EXPECT_LE(len, 160u) << preset["name"] << " " << e["scene"];
    }
    EXPECT_EQ(preset["hard_rules"].size(), 4u);
    // Every preset gives the same summary because each has exactly one excerpt per scene and four
    // rules.
    EXPECT_EQ(styleSummaryLine(preset), "范文片段 4 段（对话×1 动作×1 心理×1 环境×1）· 硬约束 4 条");
  }
  EXPECT_EQ(presets[3]["hard_rules"][2], "不使用感叹号与情绪化形容词，保持冷静精确");
}

TEST(ClassifyScene, Table) {
  struct Case {
    const char* hint;
    const char* scene;
  } cases[] = {
      {"", "对话"},
      {"主角独自赶路", "对话"},
      {"剑与山", "动作"},              // one each for 动作 and 环境: the tie goes to 动作
      {"雨夜，城中气氛压抑", "环境"},
      {"他犹豫良久，想起往事，心中后悔", "心理"},
      {"追追追", "动作"},
      {"两人争吵，互相质问", "对话"},
  };
  // The empty hint and a hint with no recognised scene both fall back to 对话.
  for (const auto& c : cases) EXPECT_EQ(classifyScene(c.hint), c.scene) << c.hint;
}

TEST(StyleText, PicksTwoExcerptsByScene) {
  // The note's surrounding spaces are trimmed in the output and the blank rule " " is dropped, so
  // only two rules are listed.
  const StyleTemplate four =
      makeStyle({excerpt("环境", "E1"), excerpt("心理", "P1", "  多学这种感觉 "), excerpt("对话", "D1"),
             excerpt("动作", "A1")},
            {"规则一", " ", "规则二"});
  // Scene 对话: 对话 first, then the first 心理 or 动作.
  EXPECT_EQ(*styleText(&four, "两人交谈"),
            "以下片段展示目标文风的语感与节奏，仅供体会模仿，严禁照抄其中的具体情节、人名、地名与表达。\n"
            "（对话场景示范）\nD1\n（心理场景示范）\nP1\n（作者备注：多学这种感觉）\n"
            "【硬性约束（必须逐条遵守）】\n- 规则一\n- 规则二");
  // Scene 动作: 动作 first, then the first 对话.
  const std::string action = *styleText(&four, "一场打斗");
  EXPECT_NE(action.find("（动作场景示范）\nA1\n（对话场景示范）\nD1"), std::string::npos);
}

TEST(StyleText, FallbacksAndLimits) {
  // No matching scene: the first excerpt; the second is the next one.
  const StyleTemplate two = makeStyle({excerpt("环境", "E1"), excerpt("环境", "E2")});
  const std::string t = *styleText(&two, "对话");
  EXPECT_NE(t.find("（环境场景示范）\nE1\n（环境场景示范）\nE2"), std::string::npos);
  // With no hard rules the constraints heading is left out entirely.
  EXPECT_EQ(t.find("硬性约束"), std::string::npos);

  // One excerpt: one block; six rules: five.
  const StyleTemplate one = makeStyle(Json::array({excerpt("对话", "D1")}), {"r1", "r2", "r3", "r4", "r5", "r6"});
  const std::string u = *styleText(&one, "");
  // Searches for a second scene heading after the first one; npos means only one example block was
  // written.
  EXPECT_EQ(u.find("场景示范", u.find("场景示范") + 1), std::string::npos);
  // Rules are capped at five: r5 is listed and r6 is not.
  EXPECT_NE(u.find("- r5"), std::string::npos);
  EXPECT_EQ(u.find("- r6"), std::string::npos);

  // A null template, and one with no excerpts and a blank card, both give no text.
  EXPECT_FALSE(styleText(nullptr, "x").has_value());
  const StyleTemplate empty = makeStyle(Json::array(), Json::array(), " ");
  EXPECT_FALSE(styleText(&empty, "x").has_value());
  const StyleTemplate legacy = makeStyle(Json::array(), Json::array(), "冷峻、短句");
  // With no excerpts, a non-blank card is returned as it stands.
  EXPECT_EQ(*styleText(&legacy, "x"), "冷峻、短句");
}

TEST(LegacyCardText, Table) {
  struct Case {
    const char* card;
    const char* text;
  } cases[] = {
      {"", ""},
      {"{\"pov\":\"第一人称\",\"pacing\":\"\"}", "叙事视角：第一人称"},
      {"  {\"signature_patterns\":[\"倒叙\",\"留白\"],\"自定义\":\"x\",\"tense\":null}",
       "标志性写法：倒叙、留白\n自定义：x"},
      {"不是 JSON 的说明", "不是 JSON 的说明"},
      {"{坏的 JSON", "{坏的 JSON"},
      {"{\"pacing\":\"\"}", "{\"pacing\":\"\"}"},
  };
  // Empty and null fields are dropped, arrays are joined with 、, unknown keys keep their own name,
  // and leading spaces before the brace are allowed; text that is not JSON, or JSON with nothing
  // left to show, comes back unchanged.
  for (const auto& c : cases) EXPECT_EQ(legacyCardText(c.card), c.text) << c.card;
}

TEST(StyleSummaryLine, CountsByScene) {
  const Json style{{"excerpts", {excerpt("心理", "a"), excerpt("对话", "b"), excerpt("心理", "c")}},
                   {"hard_rules", {"x"}}};
  // Counts follow the fixed scene order, not excerpt order, so 对话 comes before 心理 even though a 心理
  // excerpt is first; scenes with no excerpt are left out.
  EXPECT_EQ(styleSummaryLine(style), "范文片段 3 段（对话×1 心理×2）· 硬约束 1 条");
  // A style with only a card gets a fixed legacy label instead of counts.
  EXPECT_EQ(styleSummaryLine(Json{{"style_card", "旧"}}), "旧版风格说明");
}

}  // namespace
}  // namespace qn::style
