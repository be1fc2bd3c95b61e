// One serving quillnest per data directory.
//
// The serving process holds an exclusive flock on <data dir>/quillnest.lock
// for its whole life and writes its record there once it listens:
// {"pid", "port", "token"} (JSON, one line). A second launch that finds the
// lock held reads that record and opens the running page instead of opening
// the database again.
//
// The file is never replaced, only rewritten in place: the lock belongs to
// the file's inode, and a renamed-in file would carry no lock. It is created
// owner-only (it holds the launch token) and its descriptor is close-on-exec,
// so neither the browser we start nor a restarted program inherits the lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"

namespace qn {

inline constexpr const char* kLockFileName = "quillnest.lock";

struct RunningInstance {
  long pid = 0;
  int port = 0;
  std::string token;
  std::string url() const;
};

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock of dataDir (which must exist) and empties the record.
  // Null when another process holds it.
  static Result<std::unique_ptr<InstanceLock>> tryAcquire(const std::filesystem::path& dataDir);

  // Writes this process's record.
  Status publish(int port, const std::string& token);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

// The running instance's record; waits up to `wait` while it is still
// being started (lock held, record not yet written).
Result<RunningInstance> readRunningInstance(const std::filesystem::path& dataDir,
                                            std::chrono::milliseconds wait);

}  // namespace qn
