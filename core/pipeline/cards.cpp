#include "pipeline/cards.h"

#include <algorithm>
#include <numeric>

#include "common/jstext.h"
#include "assist/prompt_text.h"

namespace qn::pipeline {

namespace {

constexpr size_t kFallbackCharacters = 6;
constexpr size_t kMaxWorldEntries = 12;

// Indices with a positive score, highest first, ties in list order.
std::vector<size_t> rankPositive(const std::vector<int>& scores) {
  std::vector<size_t> order(scores.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return scores[a] > scores[b]; });
  std::vector<size_t> out;
  for (size_t i : order) {
    if (scores[i] > 0) out.push_back(i);
  }
  return out;
}

}  // namespace

std::string stateText(const Json& state) {
  if (!state.is_object()) return {};
  std::vector<std::string> parts;
  for (auto it = state.begin(); it != state.end(); ++it) {
    parts.push_back(it.key() + ":" + valueText(it.value()));
  }
  return join(parts, "；");
}

std::string formatCharacterCard(const Json& c) {
  std::vector<std::string> lines;
  std::string head = field(c, "role_type") == "protagonist" ? "【主要角色】" : "【次要角色】";
  head += "【人物】" + field(c, "name");
  const auto aliases = stringList(c, "aliases");
  if (!aliases.empty()) head += "（别名：" + join(aliases, "/") + "）";
  lines.push_back(std::move(head));
  static const std::pair<const char*, const char*> kFields[] = {
      {"背景：", "background"}, {"外貌：", "appearance"},   {"性格：", "personality"},
      {"语言指纹：", "voice"},  {"能力/等级：", "abilities"}, {"目标：", "goals"},
      {"秘密：", "secrets"},    {"成长弧线：", "arc_notes"},
  };
  for (const auto& [label, key] : kFields) {
    std::string v = field(c, key);
    if (!v.empty()) lines.push_back(label + v);
  }
  const std::string state = stateText(c.is_object() ? c.value("current_state", Json()) : Json());
  if (!state.empty()) lines.push_back("当前状态：" + state);
  return join(lines, "\n");
}

std::vector<size_t> selectRelevantCharacters(const std::vector<Json>& characters,
                                             std::string_view probe) {
  std::vector<int> scores(characters.size(), 0);
  for (size_t i = 0; i < characters.size(); ++i) {
    if (containsNonEmpty(probe, field(characters[i], "name"))) scores[i] += 10;
    for (const auto& alias : stringList(characters[i], "aliases")) {
      if (containsNonEmpty(probe, alias)) scores[i] += 10;
    }
  }
  auto out = rankPositive(scores);
  if (out.empty()) {
    for (size_t i = 0; i < characters.size() && i < kFallbackCharacters; ++i) out.push_back(i);
  }
  return out;
}

std::vector<size_t> selectRelevantWorld(const std::vector<Json>& entries, std::string_view probe) {
  std::vector<int> scores(entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string title = field(entries[i], "title");
    if (containsNonEmpty(probe, title)) {
      scores[i] += 8;
      if (js::utf16Length(title) >= 2) scores[i] += 2;
    }
    for (const auto& tag : stringList(entries[i], "tags")) {
      if (containsNonEmpty(probe, tag)) scores[i] += 4;
    }
  }
  auto out = rankPositive(scores);
  std::vector<bool> kept(entries.size(), false);
  for (size_t i : out) kept[i] = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string category = field(entries[i], "category");
    if (!kept[i] && (category == "规则" || category == "力量体系")) out.push_back(i);
  }
  if (out.size() > kMaxWorldEntries) out.resize(kMaxWorldEntries);
  return out;
}

}  // namespace qn::pipeline
