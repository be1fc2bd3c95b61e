#include "pipeline/passage_indexing.h"

#include "db/locked.h"
#include "db/passage_index.h"
#include "kernel/app.h"
#include "pipeline/log.h"

namespace qn::pipeline {

namespace {

// One hold of the database lock: about two chapters' passages; a command
// waits at most this long behind the writer.
constexpr double kSliceMs = 15;

}  // namespace

QueuedIndexWrite::QueuedIndexWrite(App& app)
    : worker_([db = app.db.get()] {
        for (;;) {
          auto left = withDbLock(db, [](Database& d) { return indexQueuedPassages(d, kSliceMs); });
          if (!left.ok()) {
            // Left queued: the next search or finalising writes it.
            logLine("keyword index not written: " + left.error());
            return;
          }
          if (*left == 0) return;
        }
      }) {}

QueuedIndexWrite::~QueuedIndexWrite() {
  if (worker_.joinable()) worker_.join();
}

}  // namespace qn::pipeline
