/*
 * Locks the data directory itself with a non-blocking flock. The returned open descriptor keeps
 * the lock, and -1 means another process holds it.
 */
#include "host/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/ids.h"
#include "common/os_failure.h"

namespace qn {

Result<int> lockDataDirectory(const std::filesystem::path& dataDir, bool shared) {
  const int dirFd = ::open(dataDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return withContext("无法打开数据目录: ", osFailure(errno));
  if (::flock(dirFd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    const int e = errno;
    ::close(dirFd);
    // Contention is a value here, not an error.
    if (e == EWOULDBLOCK) return -1;
    return withContext("无法锁定数据目录: ", osFailure(e));
  }
  return dirFd;
}

}  // namespace qn
