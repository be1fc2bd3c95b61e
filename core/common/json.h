// The JSON value type of the core. Key order is kept (row objects follow the
// column order, model bodies follow their documented field order).
#pragma once

#include <nlohmann/json.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace qn {

using Json = nlohmann::ordered_json;

// Compact JSON text with UTF-8 left unescaped; invalid UTF-8 becomes U+FFFD
// instead of throwing.
inline std::string dumpJson(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Values nested deeper than this are refused as not JSON: copying,
// comparing and writing a value recurse once per level, and a few hundred
// kilobytes of brackets from a request or a model would exhaust a stack.
// A string argument of a command (its argument check already made sure
// the key is present and a string).
inline std::string argText(const Json& args, const char* key) {
  return args.at(key).get<std::string>();
}

inline constexpr size_t kMaxJsonDepth = 512;

// True when the brackets of the text, outside strings, nest at most
// `limit` deep.
inline bool jsonDepthWithin(std::string_view text, size_t limit = kMaxJsonDepth) {
  size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

// Strict parse; returns a discarded value when the text is not JSON or is
// nested deeper than kMaxJsonDepth.
inline Json parseJsonOrDiscard(std::string_view text) {
  if (!jsonDepthWithin(text)) return Json(Json::value_t::discarded);
  return Json::parse(text.data(), text.data() + text.size(), nullptr, false);
}

}  // namespace qn
