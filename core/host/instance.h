// One serving quillnest per data directory.
//
// The lock is an flock on the data directory itself, held through a
// descriptor the process keeps open for its whole life: nothing can be
// deleted to break it (a lock on a file would go with the file's name). The
// serving process holds it exclusively; a `quillnest call` that runs the
// command itself holds it shared, so calls run side by side but never
// beside a server.
//
// The serving process writes its record to <data dir>/quillnest.lock once
// it listens: {"pid", "port", "token", "localToken"} (JSON, one line). A
// second launch that finds the lock held reads that record and opens the
// running page instead of opening the database again; `quillnest call`
// sends its command to the running server with localToken. The file is
// created owner-only (it holds both tokens), rewritten in place, and
// emptied on the way out. Every descriptor is close-on-exec, so neither the
// browser we start nor a restarted program inherits the lock.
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
  std::string localToken;  // empty in a record of an older version
  std::string url() const;
};

class InstanceLock {
 public:
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock of dataDir (which must exist) for serving and empties
  // the record. Null when another process holds it.
  static Result<std::unique_ptr<InstanceLock>> tryAcquire(const std::filesystem::path& dataDir);

  // Takes the lock shared, for a command run in this process. Null while a
  // server holds it.
  static Result<std::unique_ptr<InstanceLock>> tryAcquireShared(
      const std::filesystem::path& dataDir);

  // Writes this process's record.
  Status publish(int port, const std::string& token, const std::string& localToken = "");

 private:
  InstanceLock(int dirFd, int fd) : dirFd_(dirFd), fd_(fd) {}
  int dirFd_;
  int fd_;  // the record; -1 for a shared holder
};

// The running instance's record; waits up to `wait` while it is still
// being started (lock held, record not yet written). Fails at once when the
// record file is gone.
Result<RunningInstance> readRunningInstance(const std::filesystem::path& dataDir,
                                            std::chrono::milliseconds wait);

// Either this process's hold on the data directory (exclusive to serve,
// shared to run a command) or the record of the server that holds it.
// While the lock is held with no record yet (a server starting, or a
// command running), tries again for up to `wait`.
struct InstanceClaim {
  std::unique_ptr<InstanceLock> lock;
  RunningInstance running;  // when lock is null
};
Result<InstanceClaim> claimInstance(const std::filesystem::path& dataDir, bool shared,
                                    std::chrono::milliseconds wait);

}  // namespace qn
