#include "host/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/ids.h"

namespace qn {

Result<int> lockDataDirectory(const std::filesystem::path& dataDir, bool shared) {
  const int dirFd = ::open(dataDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return err("无法打开数据目录: " + osError(errno));
  if (::flock(dirFd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    const int e = errno;
    ::close(dirFd);
    if (e == EWOULDBLOCK) return -1;
    return err("无法锁定数据目录: " + osError(e));
  }
  return dirFd;
}

}  // namespace qn
