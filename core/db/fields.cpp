/*
 * Reads values from fields of a JSON record, and each reader returns its fallback or an empty
 * result when the input is not an object. text builds on optString, and idOrNew keeps any id that
 * optText turns into a string, so it makes a new UUID only for a null or missing id.
 */
#include "db/fields.h"

#include <cstdint>

#include "common/ids.h"
#include "common/utf8.h"

namespace qn::fields {

namespace {
// Blank: nothing but Unicode white space.
bool isBlank(const std::string& s) { return utf8::nonBlankCount(s) == 0; }
}  // namespace

bool has(const Json& obj, const char* key) { return obj.is_object() && obj.contains(key); }

std::string text(const Json& obj, const char* key) { return optString(obj, key).value_or(""); }

std::optional<std::string> optString(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Param optText(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  // Numbers, booleans, arrays and objects become their dumped JSON text, so an id of 7 is kept as
  // "7" and not as NULL.
  return dumpJson(*it);
}

std::string jsonText(const Json& obj, const char* key, const char* fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  if (it->is_array() || it->is_object()) return dumpJson(*it);
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    // A string of white space only falls through to the fallback: "  " with "[]" gives "[]".
    if (!isBlank(s)) return s;
  }
  return fallback;
}

std::string idOrNew(const Json& obj) {
  Param id = optText(obj, "id");
  if (auto* s = std::get_if<std::string>(&id)) return *s;
  return newUuid();
}

bool boolOr(const Json& obj, const char* key, bool fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return fallback;
  return it->get<bool>();
}

bool isInt64(const Json& v) {
  // Unsigned values above INT64_MAX, such as 2^63, fail here; every other integer passes the check
  // below.
  if (v.is_number_unsigned()) return v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX);
  return v.is_number_integer();
}

}  // namespace qn::fields
