#include "common/owner_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qn {

namespace {

constexpr mode_t kGroupAndOther = S_IRWXG | S_IRWXO;

void tighten(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & kGroupAndOther) != 0) {
    (void)::fchmod(fd, st.st_mode & 07700 & ~static_cast<mode_t>(S_ISUID | S_ISGID));
  }
}

}  // namespace

void ensureOwnerOnlyFile(const std::filesystem::path& file) {
  // Read-only: a database its owner made read-only is still found (and
  // reported by the open that follows), not refused here.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  tighten(fd);
  ::close(fd);
}

void restrictToOwner(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  tighten(fd);
  ::close(fd);
}

void restrictDirToOwner(const std::filesystem::path& dir) { (void)::chmod(dir.c_str(), 0700); }

bool ensureOwnerOnlyDir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) == 0) return true;
  return std::filesystem::is_directory(dir, ec);  // made meanwhile by another process
}

}  // namespace qn
