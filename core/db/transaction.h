// One transaction on the shared connection, scoped to a block.
//
//   Transaction tx(db);
//   QN_TRY(tx.begin());
//   … statements …
//   QN_TRY(tx.commit());
//
// Whatever was written is rolled back when the object goes out of scope
// without a successful commit (an early return, a QN_TRY, an exception).
// Outside any transaction it opens one (BEGIN, or BEGIN IMMEDIATE to take
// the write lock up front); inside one it becomes a savepoint, so a piece
// of a larger write can be undone alone while the outer transaction goes
// on. Callers hold the connection's DbLock for the whole scope.
#pragma once

#include <string>
#include <utility>

#include "common/result.h"
#include "db/database.h"

namespace qn {

class Transaction {
 public:
  enum class Mode { Deferred, Immediate };

  explicit Transaction(Database& db, Mode mode = Mode::Deferred) : db_(db), mode_(mode) {}
  ~Transaction() { rollback(); }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Opens the transaction, or a savepoint when one is already open.
  Status begin();

  // Makes the writes permanent (or part of the outer transaction). On
  // failure the transaction stays open and is rolled back at scope end.
  Status commit();

  // Undoes everything since begin(); nothing when not open.
  void rollback();

  bool active() const { return active_; }
  bool nested() const { return !savepoint_.empty(); }

 private:
  Database& db_;
  Mode mode_;
  std::string savepoint_;  // set when this is a savepoint inside another transaction
  bool active_ = false;
};

// Runs `body` (returning a Result or Status) inside one transaction:
// committed when it succeeds, rolled back when it fails or throws.
template <class Body>
auto inTransaction(Database& db, Transaction::Mode mode, Body&& body) -> decltype(body()) {
  Transaction tx(db, mode);
  QN_TRY(tx.begin());
  auto out = body();
  if (!out.ok()) return out;
  QN_TRY(tx.commit());
  return out;
}

}  // namespace qn
