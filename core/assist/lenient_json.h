// Lenient reading of JSON that a model was asked to answer with.
//
// Models wrap JSON in Markdown fences, put prose around it and leave
// trailing commas. The reader tries, in order, the contents of each fenced
// block and then the whole answer; in each it takes the text from the first
// opening bracket of the wanted kind to the last closing one, parses it
// strictly and, failing that, once more with trailing commas (outside
// strings) removed. Nothing else is repaired: an answer cut off before its
// closing bracket yields nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace qn::pipeline {

enum class JsonShape { Array, Object };

// The first value of the wanted shape found as above, or nothing.
std::optional<Json> parseLenientJson(std::string_view answer, JsonShape shape);

// The text with every comma that is followed only by white space and then
// "]" or "}" removed; commas inside strings are kept.
std::string dropTrailingCommas(std::string_view text);

}  // namespace qn::pipeline
