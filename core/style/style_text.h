// Style text: how a writing style becomes prompt text.
//
// A style (a style_templates row: excerpts, hard rules, legacy card)
// becomes at most two example passages chosen by the scene of the chapter
// in hand, then at most five hard rules. A style without passages falls
// back to its legacy card. The scene of a hint is found by counting
// keywords; the four scenes always appear in the order 对话, 动作, 心理, 环境.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "db/records.h"

namespace qn::style {

inline constexpr std::array<const char*, 4> kScenes = {"对话", "动作", "心理", "环境"};

// The scene whose keywords occur most often (non-overlapping); ties go to
// the earlier scene; no keyword at all gives "对话".
std::string classifyScene(std::string_view text);

// A legacy card as text: a JSON object card becomes "<label>：<value>"
// lines; anything else is returned unchanged.
std::string legacyCardText(const std::string& card);

// The prompt text for a style and a scene hint (the chapter's outline and
// key details joined by a line feed); nothing without a style or when the
// style has neither passages nor a card.
std::optional<std::string> styleText(const StyleTemplate* style, std::string_view hint);

// "范文片段 N 段（对话×1 动作×2）· 硬约束 M 条", or "旧版风格说明", for a
// style record or preset as JSON.
std::string styleSummaryLine(const Json& style);

}  // namespace qn::style
