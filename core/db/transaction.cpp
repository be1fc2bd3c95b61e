#include "db/transaction.h"

#include <atomic>
#include <cstdint>

namespace qn {

namespace {

// Savepoint names only need to differ from the enclosing ones; a counter
// keeps them apart even across threads taking turns on the connection.
std::string nextSavepointName() {
  static std::atomic<uint64_t> counter{0};
  return "qn_tx_" + std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
}

}  // namespace

Status Transaction::begin() {
  if (active_) return err("事务已开启");
  if (sqlite3_get_autocommit(db_.handle()) == 0) {
    std::string name = nextSavepointName();
    QN_TRY(db_.exec("SAVEPOINT " + name));
    savepoint_ = std::move(name);
  } else {
    savepoint_.clear();
    QN_TRY(db_.exec(mode_ == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN"));
  }
  active_ = true;
  return okStatus();
}

Status Transaction::commit() {
  if (!active_) return err("事务未开启");
  if (nested()) {
    QN_TRY(db_.exec("RELEASE " + savepoint_));
  } else {
    QN_TRY(db_.exec("COMMIT"));
  }
  active_ = false;
  return okStatus();
}

void Transaction::rollback() {
  if (!active_) return;
  active_ = false;
  if (nested()) {
    // Undo the savepoint's writes, then drop it; the outer transaction
    // stays open. Both fail harmlessly when the engine already rolled the
    // whole transaction back on an error.
    (void)db_.exec("ROLLBACK TO " + savepoint_);
    (void)db_.exec("RELEASE " + savepoint_);
  } else {
    db_.rollbackIfOpen();
  }
}

}  // namespace qn
