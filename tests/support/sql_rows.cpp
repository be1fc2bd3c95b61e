/*
 * Turns each row of a stepped SQLite statement into a JSON object whose members keep the
 * statement's column order. Each cell is converted by its storage type, and then the row shape is
 * applied. queryRows collects every row through forEachRow. queryFirst still steps through the
 * whole result but keeps only the first row, giving null when there is none.
 */
#include "support/sql_rows.h"

#include <cmath>

#include "common/utf8.h"

namespace qn {

namespace {

Json columnValue(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(st, i);
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(st, i);
      // JSON cannot hold NaN or infinity, so such values become null.
      return std::isfinite(d) ? Json(d) : Json(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      // The byte count is read after sqlite3_column_text so it matches the text form just fetched.
      const int n = sqlite3_column_bytes(st, i);
      return utf8::sanitize(std::string_view(p, static_cast<size_t>(n)));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
      const int n = sqlite3_column_bytes(st, i);
      Json arr = Json::array();
      // Each byte becomes an integer from 0 to 255, e.g. bytes 0x01 0xFF give [1, 255]; a
      // zero-length blob gives [].
      for (int k = 0; k < n; ++k) arr.push_back(static_cast<int>(p[k]));
      return arr;
    }
    default:
      return nullptr;
  }
}

}  // namespace

Json rowToJson(sqlite3_stmt* st, const RowShape& shape) {
  Json row = Json::object();
  const int n = sqlite3_column_count(st);
  auto& members = row.get_ref<Json::object_t&>();
  members.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::string_view name = sqlite3_column_name(st, i);
    Json v = columnValue(st, i);
    if (v.is_string()) {
      for (const auto& jc : shape.jsonColumns) {
        if (jc == name) {
          // Text that fails to parse stays the raw string.
          Json parsed = parseJsonOrDiscard(v.get_ref<const std::string&>());
          if (!parsed.is_discarded()) v = std::move(parsed);
          break;
        }
      }
    } else if (!shape.flagColumn.empty() && shape.flagColumn == name) {
      if (v.is_number_integer()) {
        // Any nonzero integer becomes true, e.g. 2 gives true; a real number becomes false, and
        // null is left as it is.
        v = v.get<int64_t>() != 0;
      } else if (v.is_number_float()) {
        v = false;
      }
    }
    // Column names of one statement are distinct: append without a lookup.
    members.emplace_back(std::string(name), std::move(v));
  }
  return row;
}

Result<Json> queryRows(Database& db, const std::string& sql, const Params& params, const RowShape& shape) {
  Json rows = Json::array();
  QN_TRY(forEachRow(db, sql, params, [&](sqlite3_stmt* st) { rows.push_back(rowToJson(st, shape)); }));
  return rows;
}

Result<Json> queryFirst(Database& db, const std::string& sql, const Params& params, const RowShape& shape) {
  Json first;
  QN_TRY(forEachRow(db, sql, params, [&](sqlite3_stmt* st) {
    // rowToJson always returns an object, so once the first row is stored the later rows are
    // skipped.
    if (first.is_null()) first = rowToJson(st, shape);
  }));
  return first;
}

}  // namespace qn
