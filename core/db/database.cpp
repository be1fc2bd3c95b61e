#include "db/database.h"

#include "common/clock.h"
#include "common/ids.h"
#include "common/text_measures.h"
#include "db/search_index.h"

namespace qn {

Database::~Database() {
  clearCache();
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

namespace {

// qn_local_day(): today's local calendar day by the core's clock. The
// writing-day triggers use it instead of date('now', 'localtime') so that
// the day they record is the one the rest of the core sees (and tests can
// move it).
void localDayFunction(sqlite3_context* ctx, int, sqlite3_value**) {
  const std::string day = localDay(nowMs());
  sqlite3_result_text(ctx, day.c_str(), static_cast<int>(day.size()), SQLITE_TRANSIENT);
}

// qn_count_words(text): the "N 字" count of a text (pipeline::countWords),
// so the writing-day triggers and totals count as the page does. NULL
// counts 0.
void countWordsFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int n = sqlite3_value_bytes(argv[0]);
  sqlite3_result_int64(ctx, p != nullptr ? pipeline::countWords(std::string_view(p, static_cast<size_t>(n))) : 0);
}

Result<sqlite3*> openHandle(const std::string& path) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                     SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return err(msg);
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_extended_result_codes(db, 0);
  // The book search index's tokenizer, before anything reads the schema.
  registerSearchTokenizer(db);
  sqlite3_create_function(db, "qn_local_day", 0, SQLITE_UTF8, nullptr, localDayFunction, nullptr, nullptr);
  sqlite3_create_function(db, "qn_count_words", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, countWordsFunction,
                          nullptr, nullptr);
  return db;
}

// The engine's failure in its own words. A file another connection kept
// locked past the busy time-out is Busy (try again later), not a fault.
Error engineError(int rc, std::string text) {
  const int primary = rc & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) return busyError(std::move(text));
  return err(std::move(text));
}

// Result codes after which SQLite no longer vouches for the connection.
bool leavesConnectionUnusable(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_MISUSE:
    case SQLITE_NOMEM:
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<std::unique_ptr<Database>> Database::open(const std::string& path) {
  QN_ASSIGN_OR_RETURN(sqlite3 * db, openHandle(path));
  return std::unique_ptr<Database>(new Database(db, path));
}

Status Database::checkWritable() {
  if (sqlite3_db_readonly(db_, "main") == 1) return err("readonly");
  // A write lock taken and given back proves the file, its journal and its
  // folder accept writes; nothing is changed.
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, &msg);
  std::string text = msg != nullptr ? msg : sqlite3_errstr(rc);
  sqlite3_free(msg);
  rollbackIfOpen();
  // Busy: another connection is writing, so the file does take writes.
  if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY) return err(text);
  return okStatus();
}

bool Database::recover() {
  // Every statement of the connection, cached or not, so none stays active.
  for (sqlite3_stmt* st = sqlite3_next_stmt(db_, nullptr); st != nullptr;
       st = sqlite3_next_stmt(db_, st)) {
    sqlite3_reset(st);
  }
  rollbackIfOpen();
  if (sqlite3_get_autocommit(db_) == 0) return false;  // the rollback did not take
  const int rc = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  return !leavesConnectionUnusable(rc);
}

Status Database::reopen() {
  if (path_.empty() || path_ == ":memory:") return busyError(kDbBusy);  // nothing to come back to
  QN_ASSIGN_OR_RETURN(sqlite3 * fresh, openHandle(path_));
  clearCache();
  sqlite3_close_v2(db_);
  db_ = fresh;
  // The per-connection settings; the file keeps its journal mode and schema.
  QN_TRY(exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL;"));
  poisoned_ = false;
  return okStatus();
}

std::string Database::lastError() const { return sqlite3_errmsg(db_); }

Status Database::exec(const std::string& sql) {
  char* msg = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg);
  if (rc != SQLITE_OK) {
    std::string text = msg != nullptr ? msg : sqlite3_errstr(rc);
    sqlite3_free(msg);
    return engineError(rc, std::move(text));
  }
  return okStatus();
}

Result<sqlite3_stmt*> Database::prepare(const std::string& sql) {
  auto it = cache_.find(sql);
  if (it != cache_.end()) return it->second;
  sqlite3_stmt* st = nullptr;
  const int rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) return engineError(rc, sqlite3_errmsg(db_));
  cache_.emplace(sql, st);
  return st;
}

void Database::clearCache() {
  for (auto& [sql, st] : cache_) sqlite3_finalize(st);
  cache_.clear();
}

void Database::rollbackIfOpen() {
  if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Result<std::unique_ptr<DbLock>> DbLock::acquire(Database& db) {
  std::unique_ptr<DbLock> lock(new DbLock(db));
  // A connection given up earlier gets a fresh one before anyone uses it.
  if (db.poisoned() && !db.reopen().ok()) return busyError(kDbBusy);
  return lock;
}

DbLock::~DbLock() { db_.rollbackIfOpen(); }

namespace {

// Resets the statement and its bindings when a use ends.
struct StmtUse {
  sqlite3_stmt* st;
  ~StmtUse() {
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
};

Status bindAll(Database& db, sqlite3_stmt* st, const Params& params) {
  for (size_t i = 0; i < params.size(); ++i) {
    const int idx = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    const Param& p = params[i];
    if (std::holds_alternative<std::monostate>(p)) {
      rc = sqlite3_bind_null(st, idx);
    } else if (const auto* iv = std::get_if<int64_t>(&p)) {
      rc = sqlite3_bind_int64(st, idx, *iv);
    } else if (const auto* dv = std::get_if<double>(&p)) {
      rc = sqlite3_bind_double(st, idx, *dv);
    } else {
      // Static: the parameters outlive the statement's use, whose guard
      // clears the bindings before the caller's vector goes away; a
      // transient binding would copy every chapter text once more.
      const auto& s = std::get<std::string>(p);
      rc = sqlite3_bind_text64(st, idx, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    if (rc != SQLITE_OK) return err(db.lastError());
  }
  return okStatus();
}

}  // namespace

Result<int64_t> run(Database& db, const std::string& sql, const Params& params) {
  QN_ASSIGN_OR_RETURN(sqlite3_stmt * st, db.prepare(sql));
  StmtUse use{st};
  QN_TRY(bindAll(db, st, params));
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return engineError(rc, db.lastError());
  return static_cast<int64_t>(sqlite3_changes64(db.handle()));
}

Status forEachRow(Database& db, const std::string& sql, const Params& params,
                  const std::function<void(sqlite3_stmt*)>& onRow) {
  QN_ASSIGN_OR_RETURN(sqlite3_stmt * st, db.prepare(sql));
  StmtUse use{st};
  QN_TRY(bindAll(db, st, params));
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) onRow(st);
  if (rc != SQLITE_DONE) return engineError(rc, db.lastError());
  return okStatus();
}

Result<Param> queryScalar(Database& db, const std::string& sql, const Params& params) {
  QN_ASSIGN_OR_RETURN(sqlite3_stmt * st, db.prepare(sql));
  StmtUse use{st};
  QN_TRY(bindAll(db, st, params));
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_DONE) return Param{};
  if (rc != SQLITE_ROW) return engineError(rc, db.lastError());
  switch (sqlite3_column_type(st, 0)) {
    case SQLITE_INTEGER:
      return Param{static_cast<int64_t>(sqlite3_column_int64(st, 0))};
    case SQLITE_FLOAT:
      return Param{sqlite3_column_double(st, 0)};
    case SQLITE_NULL:
      return Param{};
    default: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      return Param{std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, 0)))};
    }
  }
}

}  // namespace qn
