// Reading a stepped statement's columns left to right into typed values:
// text made valid UTF-8 (the way every record reaches the page), NULL kept
// apart where a field may be absent, JSON columns parsed. Every typed row
// reader of the stores is made of these.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/utf8.h"

namespace qn::rows {

class Cols {
 public:
  explicit Cols(sqlite3_stmt* st, int first = 0) : st_(st), i_(first) {}

  std::string text() {
    const int i = i_++;
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    if (p == nullptr) return {};
    return utf8::sanitize(std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st_, i))));
  }
  std::optional<std::string> optText() {
    if (sqlite3_column_type(st_, i_) == SQLITE_NULL) {
      ++i_;
      return std::nullopt;
    }
    return text();
  }
  int64_t integer() { return sqlite3_column_int64(st_, i_++); }
  std::optional<int64_t> optInteger() {
    if (sqlite3_column_type(st_, i_) == SQLITE_NULL) {
      ++i_;
      return std::nullopt;
    }
    return integer();
  }
  double real() { return sqlite3_column_double(st_, i_++); }
  bool flag() {
    const int i = i_++;
    return sqlite3_column_type(st_, i) == SQLITE_INTEGER && sqlite3_column_int64(st_, i) != 0;
  }
  // JSON text parsed; text that is not JSON as the string; NULL as null.
  Json json() {
    if (sqlite3_column_type(st_, i_) == SQLITE_NULL) {
      ++i_;
      return nullptr;
    }
    std::string s = text();
    Json parsed = parseJsonOrDiscard(s);
    if (parsed.is_discarded()) return Json(std::move(s));
    return parsed;
  }

 private:
  sqlite3_stmt* st_;
  int i_ = 0;
};

}  // namespace qn::rows
