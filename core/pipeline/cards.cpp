/*
 * Chooses which characters and world entries a chapter's context carries, and renders a character
 * as a text card. Both selectors score each record by substring hits of its name, aliases, title
 * or tags in the probe. They pass the scores to rankPositive, which keeps positive scores highest
 * first with ties in list order, then apply their own fallback and cap. The text builders only
 * read the records and share no state with the selectors.
 */
#include "pipeline/cards.h"

#include <algorithm>
#include <numeric>

#include "common/jstext.h"
#include "assist/prompt_text.h"

namespace qn::pipeline {

namespace {

// Used only when no name or alias matches: the characters are then taken in list order, up to this
// count.
constexpr size_t kFallbackCharacters = 6;
// Applied after the category fallback in selectRelevantWorld, so matched entries fill the cap
// first and trailing rule or power-system entries are the ones cut.
constexpr size_t kMaxWorldEntries = 12;

// Indices with a positive score, highest first, ties in list order.
std::vector<size_t> rankPositive(const std::vector<int>& scores) {
  std::vector<size_t> order(scores.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // stable_sort keeps equal scores in index order: scores {0,5,5,10} order as 3,1,2,0, and the
  // filter below then drops index 0.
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
  // A null, array or scalar state yields an empty string, which formatCharacterCard treats as no
  // state line.
  if (!state.is_object()) return {};
  std::vector<std::string> parts;
  for (auto it = state.begin(); it != state.end(); ++it) {
    parts.push_back(it.key() + ":" + valueText(it.value()));
  }
  return join(parts, "；");
}

std::string formatCharacterCard(const Character& c) {
  std::vector<std::string> lines;
  // Any roleType other than exactly "protagonist", empty included, gets the secondary tag.
  std::string head = c.roleType == "protagonist" ? "【主要角色】" : "【次要角色】";
  head += "【人物】" + c.name;
  const auto aliases = stringItems(c.aliases);
  if (!aliases.empty()) head += "（别名：" + join(aliases, "/") + "）";
  lines.push_back(std::move(head));
  const std::pair<const char*, const OptText*> fields[] = {
      {"背景：", &c.background}, {"外貌：", &c.appearance},   {"性格：", &c.personality},
      {"语言指纹：", &c.voice},  {"能力/等级：", &c.abilities}, {"目标：", &c.goals},
      {"秘密：", &c.secrets},    {"成长弧线：", &c.arcNotes},
  };
  for (const auto& [label, value] : fields) {
    // A field is emitted only when set and non-empty, so absent or empty fields leave no bare
    // label line.
    if (*value && !(*value)->empty()) lines.push_back(label + **value);
  }
  const std::string state = stateText(c.currentState);
  if (!state.empty()) lines.push_back("当前状态：" + state);
  return join(lines, "\n");
}

std::vector<size_t> selectRelevantCharacters(const std::vector<Character>& characters,
                                             std::string_view probe) {
  std::vector<int> scores(characters.size(), 0);
  for (size_t i = 0; i < characters.size(); ++i) {
    // Each hit adds 10, so a character whose name and two aliases all occur scores 30 and ranks
    // ahead of one matched once with 10.
    if (containsNonEmpty(probe, characters[i].name)) scores[i] += 10;
    for (const auto& alias : stringItems(characters[i].aliases)) {
      if (containsNonEmpty(probe, alias)) scores[i] += 10;
    }
  }
  auto out = rankPositive(scores);
  if (out.empty()) {
    // Fallback indices 0 to 5, or fewer when the list is shorter; an empty list gives an empty
    // result.
    for (size_t i = 0; i < characters.size() && i < kFallbackCharacters; ++i) out.push_back(i);
  }
  return out;
}

std::vector<size_t> selectRelevantWorld(const std::vector<WorldEntry>& entries, std::string_view probe) {
  std::vector<int> scores(entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& title = entries[i].title;
    if (containsNonEmpty(probe, title)) {
      scores[i] += 8;
      // A matched title of two or more UTF-16 units scores 10, a one-unit title 8, so longer
      // titles rank higher on equal tag hits.
      if (js::utf16Length(title) >= 2) scores[i] += 2;
    }
    for (const auto& tag : stringItems(entries[i].tags)) {
      // Each tag hit adds 4: a two-unit title plus two tags scores 18, while two tags alone score
      // 8.
      if (containsNonEmpty(probe, tag)) scores[i] += 4;
    }
  }
  auto out = rankPositive(scores);
  std::vector<bool> kept(entries.size(), false);
  for (size_t i : out) kept[i] = true;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& category = entries[i].category;
    // Rule and power-system entries join even with score zero, after all matched ones and in list
    // order; kept stops an already ranked entry from being added twice.
    if (!kept[i] && (category == "规则" || category == "力量体系")) out.push_back(i);
  }
  if (out.size() > kMaxWorldEntries) out.resize(kMaxWorldEntries);
  return out;
}

}  // namespace qn::pipeline
