/*
 * Turns a stored style into the text that goes into a generation prompt, and into a one-line
 * summary for display. classifyScene scores a hint against four keyword lists whose order matches
 * kScenes. styleText uses that scene to pick up to two excerpts, adds their notes and up to five
 * rules, and falls back to legacyCardText when the style has no excerpts. styleSummaryLine counts
 * excerpts per scene and rules.
 */
#include "style/style_text.h"

#include <vector>

#include "common/jstext.h"
#include "assist/prompt_text.h"

namespace qn::style {

using pipeline::field;
using pipeline::join;
using pipeline::valueText;

namespace {

// List i must correspond to kScenes[i], because classifyScene returns a scene by position.
const std::vector<std::vector<std::string_view>>& sceneKeywords() {
  static const std::vector<std::vector<std::string_view>> k = {
      {"对话", "说道", "问道", "答道", "开口", "谈判", "争吵", "质问", "聊", "交谈", "询问", "反问"},
      {"打斗", "战斗", "攻击", "出手", "追", "逃", "剑", "拳", "杀", "爆发", "冲突", "战", "动手",
       "追逐", "逃亡"},
      {"内心", "思考", "心理", "犹豫", "回忆", "情绪", "纠结", "心中", "感到", "念头", "想起",
       "后悔"},
      {"环境", "气氛", "描写", "夜色", "城", "山", "雨", "雪", "风", "房间", "街道", "天色", "雾"},
  };
  return k;
}

// Each search resumes after the previous hit, so hits of one word do not overlap. Shorter words
// inside longer ones still count separately: "战斗" scores 2 for the action list, once for 战斗 and
// once for 战.
size_t countOccurrences(std::string_view text, std::string_view word) {
  size_t n = 0;
  for (size_t pos = text.find(word); pos != std::string_view::npos;
       pos = text.find(word, pos + word.size())) {
    ++n;
  }
  return n;
}

// Returns a reference to a static empty array so that callers can iterate without checks.
const Json& arrayField(const Json& obj, const char* key) {
  static const Json empty = Json::array();
  if (!obj.is_object()) return empty;
  auto it = obj.find(key);
  return it != obj.end() && it->is_array() ? *it : empty;
}

// One example passage of a style, as its excerpts column holds it
// ({text, scene, note}; a missing field reads as empty).
struct Excerpt {
  std::string scene;
  std::string text;
  std::string note;
};

// Every array entry yields one Excerpt, in order; a non-array gives none.
std::vector<Excerpt> excerptsOf(const Json& excerpts) {
  std::vector<Excerpt> out;
  if (!excerpts.is_array()) return out;
  out.reserve(excerpts.size());
  for (const auto& e : excerpts) out.push_back({field(e, "scene"), field(e, "text"), field(e, "note")});
  return out;
}

// An unknown key is shown as the raw key.
std::string cardLabel(const std::string& key) {
  static const std::pair<const char*, const char*> kLabels[] = {
      {"sentence_rhythm", "句式节奏"},       {"narration_dialogue_ratio", "叙事对话比"},
      {"pov", "叙事视角"},                   {"tense", "时态语态"},
      {"vocabulary_register", "用词基调"},   {"rhetorical_preference", "修辞偏好"},
      {"pacing", "节奏控制"},                {"signature_patterns", "标志性写法"},
  };
  for (const auto& [k, label] : kLabels) {
    if (key == k) return label;
  }
  return key;
}

}  // namespace

// Only a strictly greater count takes over, so ties keep the earlier scene and a zero count keeps
// index 0. For example, a hint with 雨 twice and 说道 once gives 环境 (2) over 对话 (1).
std::string classifyScene(std::string_view text) {
  const auto& keywords = sceneKeywords();
  size_t best = 0;
  size_t bestCount = 0;
  for (size_t s = 0; s < keywords.size(); ++s) {
    size_t count = 0;
    for (auto word : keywords[s]) count += countOccurrences(text, word);
    if (count > bestCount) {
      best = s;
      bestCount = count;
    }
  }
  return kScenes[best];
}

std::string legacyCardText(const std::string& card) {
  if (card.empty()) return {};
  const std::string_view trimmed = js::trimView(card);
  // Plain-text cards, cards that fail to parse and non-object JSON are all returned unchanged.
  if (trimmed.empty() || trimmed.front() != '{') return card;
  const Json j = parseJsonOrDiscard(std::string(trimmed));
  if (j.is_discarded() || !j.is_object()) return card;
  std::vector<std::string> lines;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const Json& v = it.value();
    // Null and empty-string values are omitted. If every value is omitted, the original card is
    // returned.
    if (v.is_null() || (v.is_string() && v.get<std::string>().empty())) continue;
    std::string value;
    if (v.is_array()) {
      std::vector<std::string> parts;
      // Array values are joined with the Chinese enumeration comma.
      for (const auto& e : v) parts.push_back(valueText(e));
      value = join(parts, "、");
    } else {
      value = valueText(v);
    }
    lines.push_back(cardLabel(it.key()) + "：" + value);
  }
  return lines.empty() ? card : join(lines, "\n");
}

std::optional<std::string> styleText(const StyleTemplate* style, std::string_view hint) {
  if (style == nullptr) return std::nullopt;
  const std::vector<Excerpt> excerpts = excerptsOf(style->excerpts);
  if (excerpts.empty()) {
    if (js::isBlank(style->styleCard)) return std::nullopt;
    return legacyCardText(style->styleCard);
  }

  // first stays 0 when no excerpt has the hint's scene.
  const std::string scene = classifyScene(hint);
  auto sceneOf = [&](size_t i) -> const std::string& { return excerpts[i].scene; };
  size_t first = 0;
  for (size_t i = 0; i < excerpts.size(); ++i) {
    if (sceneOf(i) == scene) {
      first = i;
      break;
    }
  }
  std::optional<size_t> second;
  for (size_t i = 0; i < excerpts.size() && !second; ++i) {
    if (i == first) continue;
    const std::string& s = sceneOf(i);
    // For a dialogue hint, the second pick is a 心理 or 动作 excerpt; otherwise it is a 对话 excerpt.
    // Failing that, the next loop takes the first excerpt other than first, and with a single
    // excerpt second stays empty. For example, excerpts [环境, 对话, 动作] with hint scene 动作 give first
    // = 2 and second = 1.
    const bool fits = scene == "对话" ? (s == "心理" || s == "动作") : s == "对话";
    if (fits) second = i;
  }
  for (size_t i = 0; i < excerpts.size() && !second; ++i) {
    if (i != first) second = i;
  }

  std::vector<std::string> lines;
  lines.emplace_back("以下片段展示目标文风的语感与节奏，仅供体会模仿，严禁照抄其中的具体情节、人名、地名与表达。");
  std::vector<size_t> chosen{first};
  if (second) chosen.push_back(*second);
  for (size_t i : chosen) {
    lines.push_back("（" + sceneOf(i) + "场景示范）");
    lines.push_back(excerpts[i].text);
    const std::string& note = excerpts[i].note;
    if (!js::isBlank(note)) lines.push_back("（作者备注：" + js::trim(note) + "）");
  }

  std::vector<std::string> rules;
  // A non-array hardRules is treated as having no rules.
  for (const auto& r : style->hardRules.is_array() ? style->hardRules : Json::array()) {
    std::string rule = valueText(r);
    if (!js::isBlank(rule)) rules.push_back(std::move(rule));
  }
  if (!rules.empty()) {
    lines.emplace_back("【硬性约束（必须逐条遵守）】");
    // All non-blank rules are collected, but only the first five are printed.
    for (size_t i = 0; i < rules.size() && i < 5; ++i) lines.push_back("- " + rules[i]);
  }
  return join(lines, "\n");
}

std::string styleSummaryLine(const Json& style) {
  const std::vector<Excerpt> excerpts = excerptsOf(arrayField(style, "excerpts"));
  // A style without excerpts is summarised as a legacy style whatever its card holds.
  if (excerpts.empty()) return "旧版风格说明";
  std::vector<std::string> parts;
  // Scenes outside kScenes count toward the total but not toward the breakdown in parentheses.
  for (const char* scene : kScenes) {
    size_t n = 0;
    for (const auto& e : excerpts) {
      if (e.scene == scene) ++n;
    }
    if (n > 0) parts.push_back(std::string(scene) + "×" + std::to_string(n));
  }
  // The rule count is the raw hard_rules size, blank entries included.
  return "范文片段 " + std::to_string(excerpts.size()) + " 段（" + join(parts, " ") + "）· 硬约束 " +
         std::to_string(arrayField(style, "hard_rules").size()) + " 条";
}

}  // namespace qn::style
