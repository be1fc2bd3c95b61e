// The built-in styles: six presets, each with four example passages (one per
// scene, in the order 对话, 动作, 心理, 环境) and four hard rules.
//
// The presets are data (style/presets_data.inc), parsed once. Each is an
// object {name, description, excerpts: [{scene, note, text}], hard_rules}.
#pragma once

#include "common/json.h"

namespace qn::style {

// The presets in display order (a JSON array).
const Json& stylePresets();

}  // namespace qn::style
