// How stored values are written into prompts and cards.
//
// Record fields arrive as JSON (row objects). A value placed in a prompt is
// written the way the page would print it: strings as they are, integers in
// decimal ("12"), other numbers in their shortest form ("1.5"), booleans as
// "true"/"false", arrays as their elements joined by ","; a missing or null
// field is empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace qn::pipeline {

std::string valueText(const Json& v);

// valueText of obj[key]; "" when obj is not an object or lacks the key.
std::string field(const Json& obj, const char* key);

// The strings of an array field (other element types written with
// valueText); empty when the field is not an array.
std::vector<std::string> stringList(const Json& obj, const char* key);
// The same for an array value itself (a record's JSON column).
std::vector<std::string> stringItems(const Json& array);

std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Plain, case-sensitive substring test; an empty needle never matches.
bool containsNonEmpty(std::string_view hay, std::string_view needle);

}  // namespace qn::pipeline
