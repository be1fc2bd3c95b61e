// The JSON value type of the core. Key order is kept (row objects follow the
// column order, model bodies follow their documented field order).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace qn {

using Json = nlohmann::ordered_json;

// Compact JSON text with UTF-8 left unescaped; invalid UTF-8 becomes U+FFFD
// instead of throwing.
inline std::string dumpJson(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// Strict parse; returns a discarded value when the text is not JSON.
inline Json parseJsonOrDiscard(const std::string& text) {
  return Json::parse(text, nullptr, false);
}

}  // namespace qn
