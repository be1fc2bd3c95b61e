// The keyword index's writer: moves the passages that finalising queued
// (db/passage_index.h) into the keyword index on a thread of its own while
// the finalise job or the memory build goes on to the proposals'
// extraction, a model call of seconds. Tokenizing a new chapter's passages
// costs the engine about as much as a fifth of finalising's own work;
// written here it overlaps the wait for the model instead of lengthening
// finalising. Every search empties the queue first, so nothing has to wait
// for this writer to be found.
//
// The writer takes the database lock a slice at a time and lets go between
// slices, so commands interleave with a long queue (a book upgraded from a
// version whose index is rebuilt).
#pragma once

#include <thread>

namespace qn {
struct App;
}

namespace qn::pipeline {

// Starts writing the queue; the destructor waits for the writing to end.
class QueuedIndexWrite {
 public:
  explicit QueuedIndexWrite(App& app);
  ~QueuedIndexWrite();
  QueuedIndexWrite(const QueuedIndexWrite&) = delete;
  QueuedIndexWrite& operator=(const QueuedIndexWrite&) = delete;

 private:
  std::thread worker_;
};

}  // namespace qn::pipeline
