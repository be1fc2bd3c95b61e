// Reading the records of db/records.h from the database: each table's
// column list (in the struct's order) and its row reader, and the two
// queries every store function is made of.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/database.h"
#include "db/records.h"

namespace qn::rows {

// SELECT lists, in the order the readers expect.
extern const char* const kProjectColumns;
extern const char* const kVolumeColumns;
extern const char* const kChapterColumns;
extern const char* const kSnapshotColumns;
extern const char* const kCharacterColumns;
extern const char* const kRelationshipColumns;
extern const char* const kWorldColumns;
extern const char* const kForeshadowingColumns;
extern const char* const kSummaryColumns;
extern const char* const kProposalColumns;
extern const char* const kStyleColumns;
extern const char* const kWordColumns;
extern const char* const kGraphPositionColumns;

// Row readers: the statement selects exactly the type's column list.
void read(sqlite3_stmt* st, Project& out);
void read(sqlite3_stmt* st, Volume& out);
void read(sqlite3_stmt* st, Chapter& out);
void read(sqlite3_stmt* st, Snapshot& out);
void read(sqlite3_stmt* st, Character& out);
void read(sqlite3_stmt* st, Relationship& out);
void read(sqlite3_stmt* st, WorldEntry& out);
void read(sqlite3_stmt* st, Foreshadowing& out);
void read(sqlite3_stmt* st, Summary& out);
void read(sqlite3_stmt* st, Proposal& out);
void read(sqlite3_stmt* st, StyleTemplate& out);
void read(sqlite3_stmt* st, SensitiveWord& out);
void read(sqlite3_stmt* st, GraphPosition& out);

// Every row of the query, in its order.
template <class T>
Result<std::vector<T>> all(Database& db, const std::string& sql, const Params& params = {}) {
  std::vector<T> out;
  QN_TRY(forEachRow(db, sql, params, [&](sqlite3_stmt* st) { read(st, out.emplace_back()); }));
  return out;
}

// The first row of the query, or nothing.
template <class T>
Result<std::optional<T>> first(Database& db, const std::string& sql, const Params& params = {}) {
  std::optional<T> out;
  QN_TRY(forEachRow(db, sql, params, [&](sqlite3_stmt* st) {
    if (!out) read(st, out.emplace());
  }));
  return out;
}

}  // namespace qn::rows
