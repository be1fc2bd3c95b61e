// Readers for fields of incoming records (JSON objects keyed by column name).
// Each write names, per column, which reader applies.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "db/database.h"

namespace qn::fields {

// The value if it is a string; otherwise (missing, null, other type) "".
std::string text(const Json& obj, const char* key);

// The value if it is a string; otherwise nothing.
std::optional<std::string> optString(const Json& obj, const char* key);

// A string as is; a number, boolean, array or object as its JSON text;
// null or missing gives no value (NULL).
Param optText(const Json& obj, const char* key);

// An array or object as compact JSON text; a string that is not blank as
// is; anything else the default ("[]" or "{}").
std::string jsonText(const Json& obj, const char* key, const char* fallback);

// The record id: optText of "id", or a new UUID when it has no value.
std::string idOrNew(const Json& obj);

// True when the object has the key (null counts as present).
bool has(const Json& obj, const char* key);

// A JSON boolean, or the fallback when missing or of another type.
bool boolOr(const Json& obj, const char* key, bool fallback);

// Whether a JSON value is an integer within the 64-bit signed range.
bool isInt64(const Json& v);

}  // namespace qn::fields
