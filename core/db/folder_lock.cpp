/*
 * Holds an exclusive flock on the folder's own descriptor from acquire until the destructor closes
 * it.
 */
#include "db/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "common/ids.h"
#include "common/os_failure.h"

namespace qn {

Result<std::unique_ptr<FolderLock>> FolderLock::acquire(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return osFailure(errno);
  // Retries when a signal cuts the wait short; any other error closes the descriptor and reports
  // errno.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(fd);
    return osFailure(e);
  }
  return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

FolderLock::~FolderLock() { ::close(fd_); }

}  // namespace qn
