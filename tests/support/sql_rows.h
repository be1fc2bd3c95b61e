// The generic row mapping for tests: every row of a statement as a JSON
// object keyed by column name, the way a test looks at what a table holds
// without a typed reader (the stores read typed rows only).
//
// Columns map as INTEGER → integer, REAL → number (null when not finite),
// TEXT → string made valid UTF-8, BLOB → array of bytes, NULL → null; the
// shape's JSON columns are parsed and its flag column read as a boolean.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/database.h"

namespace qn {

struct RowShape {
  std::vector<std::string_view> jsonColumns = {};
  std::string_view flagColumn = {};
};

// One row of a stepped statement.
Json rowToJson(sqlite3_stmt* st, const RowShape& shape);

// Every row, in statement order.
Result<Json> queryRows(Database& db, const std::string& sql, const Params& params = {},
                       const RowShape& shape = {});

// The first row, or null when there is none.
Result<Json> queryFirst(Database& db, const std::string& sql, const Params& params = {},
                        const RowShape& shape = {});

}  // namespace qn
