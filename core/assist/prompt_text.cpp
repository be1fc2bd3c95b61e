/*
 * Turns JSON record values into the text written into prompts. It has helpers to read a field or
 * an array field from a row object, join strings and test for a substring.
 */
#include "assist/prompt_text.h"

#include <string.h>

#include "common/jstext.h"

namespace qn::pipeline {

std::string valueText(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return v.get<std::string>();
    case Json::value_t::number_integer: return std::to_string(v.get<int64_t>());
    case Json::value_t::number_unsigned: return std::to_string(v.get<uint64_t>());
    case Json::value_t::number_float: return js::numberText(v.get<double>());
    case Json::value_t::boolean: return v.get<bool>() ? "true" : "false";
    case Json::value_t::array: {
      std::string out;
      for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ",";
        // Null elements leave an empty slot between commas, so [1,null,2] gives "1,,2"; nested
        // arrays are flattened the same way.
        if (!v[i].is_null()) out += valueText(v[i]);
      }
      return out;
    }
    // Objects become the fixed text "[object Object]", whatever their contents.
    case Json::value_t::object: return "[object Object]";
    // Null and every remaining type, such as binary or discarded, give "".
    default: return {};
  }
}

std::string field(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it == obj.end() ? std::string() : valueText(*it);
}

std::vector<std::string> stringItems(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  // Every element is written, nulls as "", so the list keeps one entry per element.
  for (const auto& e : array) out.push_back(valueText(e));
  return out;
}

std::vector<std::string> stringList(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it == obj.end() ? std::vector<std::string>() : stringItems(*it);
}

bool containsNonEmpty(std::string_view hay, std::string_view needle) {
  // memmem: a Chinese needle's first byte is common in Chinese text, which
  // makes a first-byte scan (string_view::find) slow on long probes.
  return !needle.empty() &&
         memmem(hay.data(), hay.size(), needle.data(), needle.size()) != nullptr;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    // The separator goes only between parts: an empty list gives "" and a single part comes back
    // alone.
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace qn::pipeline
