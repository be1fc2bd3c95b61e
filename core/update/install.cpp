/*
 * Linux side of installing an update. create makes a uniquely named temporary file with mkostemp
 * in the target's folder, and the download is written to its descriptor. commit gives it the
 * target's permission bits, flushes it, renames it over the target and then flushes the folder, so
 * the rename itself reaches disk. The destructor closes the file and unlinks it unless commit has
 * already renamed it into place.
 */
#include "update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/ids.h"
#include "common/os_failure.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallFailed = "安装更新失败，请确认程序所在文件夹可写后重试: ";

Status syncDir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return withContext(kInstallFailed, osFailure(errno));
  const int rc = ::fsync(fd);
  // errno is saved before close, because close may overwrite it.
  const int e = errno;
  ::close(fd);
  if (rc != 0) return withContext(kInstallFailed, osFailure(e));
  return okStatus();
}

}  // namespace

const char* updatePlatform() { return "linux-x86_64"; }

Result<StagedFile> StagedFile::create(const fs::path& dir) {
  std::string tmpl = (dir / ".quillnest-update-XXXXXX").string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return withContext("无法写入程序所在文件夹，请确认有写入权限后重试: ", osFailure(errno));
  return StagedFile(fd, tmpl);
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status StagedFile::commit(const fs::path& target) {
  struct stat st {};
  mode_t mode = 0755;
  // A missing target gets 0755; otherwise only the permission bits are copied, and the file-type
  // bits are dropped.
  if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 0777;
  if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) return withContext(kInstallFailed, osFailure(errno));
  ::close(fd_);
  fd_ = -1;
  if (::rename(path_.c_str(), target.c_str()) != 0) return withContext(kInstallFailed, osFailure(errno));
  // Clearing the path keeps the destructor from unlinking what is now the target.
  path_.clear();
  return syncDir(target.parent_path());
}

}  // namespace qn
