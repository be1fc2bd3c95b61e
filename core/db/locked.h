// Store access from outside a command handler (task threads, model jobs):
// runs the body on the connection holding its lock, the way the command
// dispatcher runs a command. A handler already holds the lock and calls the
// store directly; nothing calls back into the dispatcher for records.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include "common/result.h"
#include "db/database.h"

namespace qn {

template <class Body>
auto withDbLock(Database* db, Body&& body) -> decltype(body(*db)) {
  if (db == nullptr) return busyError(kDbBusy);
  auto lock = DbLock::acquire(*db);
  if (!lock.ok()) return lock.takeError();
  try {
    return body(*db);
  } catch (const std::exception& e) {
    // As after a failed command: reset and roll back, and give the
    // connection up only when SQLite says it is unusable.
    if (!db->recover()) db->setPoisoned(true);
    return err(std::string("内部错误: ") + e.what());
  }
}

}  // namespace qn
