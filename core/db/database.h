// The shared SQLite connection.
//
// One connection is opened at start and kept for the life of the process.
// It runs in WAL mode with foreign keys on and a busy time-out of 5000 ms.
// Prepared statements are cached by their SQL text; every use resets the
// statement when it ends, so no statement stays active (VACUUM INTO and
// schema changes fail while one is).
//
// All access goes through a DbLock: the command dispatcher holds it for the
// whole of a command. A command that ends in an exception is rolled back and
// the connection stays in service; only when SQLite itself reports the
// connection unusable is it marked poisoned, and the next lock reopens it
// (every command fails with "数据库忙" while that is impossible).
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace qn {

// A bound parameter: NULL, INTEGER, REAL or TEXT.
using Param = std::variant<std::monostate, int64_t, double, std::string>;
using Params = std::vector<Param>;

class Database {
 public:
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating when missing) the file read-write with a 5000 ms busy
  // time-out. ":memory:" opens a private in-memory database.
  static Result<std::unique_ptr<Database>> open(const std::string& path);

  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }

  // Runs a batch of statements (sqlite3_exec).
  Status exec(const std::string& sql);

  // A cached prepared statement, or the engine's error text.
  Result<sqlite3_stmt*> prepare(const std::string& sql);

  // Drops every cached statement (used before closing).
  void clearCache();

  // Rolls back a transaction that a command left open.
  void rollbackIfOpen();

  // Fails when the main database cannot be written (a read-only file or
  // folder): the engine's words, or "readonly" when the file was opened
  // read-only.
  Status checkWritable();

  // After a command was cut off: resets every statement, rolls back, and
  // reports whether SQLite still vouches for the connection (false for a
  // corrupt, vanished or unreadable file, or a transaction that would not
  // roll back).
  bool recover();

  // Replaces the handle with a fresh one on the same file; clears poisoned.
  Status reopen();

  std::mutex& mutex() { return mu_; }
  bool poisoned() const { return poisoned_; }
  void setPoisoned(bool p) { poisoned_ = p; }

  std::string lastError() const;

 private:
  explicit Database(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_;
  std::string path_;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::mutex mu_;
  bool poisoned_ = false;
};

// Holds the connection's lock for the scope; refuses with "数据库忙" when an
// earlier failure left the connection unusable.
class DbLock {
 public:
  static Result<std::unique_ptr<DbLock>> acquire(Database& db);
  ~DbLock();
  Database& db() { return db_; }

 private:
  explicit DbLock(Database& db) : db_(db), lk_(db.mutex()) {}
  Database& db_;
  std::unique_lock<std::mutex> lk_;
};

inline constexpr const char* kDbBusy = "数据库忙";

// Statement helpers. Each prepares (cached), binds the parameters in order as
// ?1, ?2, … and resets the statement before returning.

// Runs to completion; returns the number of changed rows.
Result<int64_t> run(Database& db, const std::string& sql, const Params& params = {});

// The first column of the first row, as a Param (monostate when no row).
Result<Param> queryScalar(Database& db, const std::string& sql, const Params& params = {});

// Calls `onRow` with the stepped statement for every row (read its columns
// with sqlite3_column_*; the statement is reset afterwards).
Status forEachRow(Database& db, const std::string& sql, const Params& params,
                  const std::function<void(sqlite3_stmt*)>& onRow);

}  // namespace qn
