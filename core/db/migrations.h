// The schema of quillnest.db, built by seventeen numbered migrations.
//
// The migration texts are part of the file format: files written by earlier
// versions open and upgrade with exactly these steps, so the texts (comments
// included) must never change. New schema changes go into new migrations.
//
// The runner records each applied migration as a row of schema_version. Each
// migration runs in one transaction together with its version row, so a
// migration that fails leaves the file at the previous version and the next
// start retries it from its first statement. A file whose version is above
// the last migration is opened unchanged.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace qn {

class Database;

struct Migration {
  int version;
  std::string sql;
};

const std::vector<Migration>& schemaMigrations();

// Brings the schema up to date. Journal mode and foreign keys must already be
// set on the connection (they cannot change inside a transaction).
Status runMigrations(Database& db, const std::vector<Migration>& migrations = schemaMigrations());

// WAL, foreign keys on; then the migrations.
Status prepareConnection(Database& db);

}  // namespace qn
