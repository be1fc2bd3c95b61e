/*
 * Windows side of installing an update. create opens a staging file with a random hexadecimal name
 * in the target's folder. commit flushes it, moves the existing program aside to "<name>.old" and
 * then moves the staged file into the target's name. If that second move fails, it moves the old
 * program back. The destructor deletes any staging file that commit did not move into place.
 */
#include "update/install.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include "common/ids.h"
#include "common/os_failure.h"
#include "platform/win/win_text.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallFailed = "安装更新失败，请确认程序所在文件夹可写后重试: ";

}  // namespace

const char* updatePlatform() { return "windows-x86_64"; }

Result<StagedFile> StagedFile::create(const fs::path& dir) {
  unsigned char tag[8];
  // The 8 random bytes become 16 lowercase hex digits, high nibble first. _O_EXCL makes an
  // existing file of that name an error rather than reusing it.
  randomBytes(tag, sizeof tag);
  std::wstring name = L".quillnest-update-";
  static const wchar_t* hex = L"0123456789abcdef";
  for (unsigned char b : tag) {
    name.push_back(hex[b >> 4]);
    name.push_back(hex[b & 15]);
  }
  const fs::path path = dir / name;
  int fd = -1;
  // Readable by path while open: the signature is checked from the file.
  if (_wsopen_s(&fd, path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) {
    return withContext("无法写入程序所在文件夹，请确认有写入权限后重试: ", osFailure(errno));
  }
  return StagedFile(fd, path);
}

StagedFile::~StagedFile() {
  if (fd_ >= 0) _close(fd_);
  if (!path_.empty()) DeleteFileW(path_.c_str());
}

Status StagedFile::commit(const fs::path& target) {
  if (_commit(fd_) != 0) return withContext(kInstallFailed, osFailure(errno));
  _close(fd_);
  fd_ = -1;
  const fs::path aside = target.wstring() + L".old";
  // The running program can be renamed, not replaced; an earlier update's
  // copy set aside is no longer running and goes.
  DeleteFileW(aside.c_str());
  // hadTarget decides both whether the target is moved aside and whether it is restored after a
  // failure. When there is no target, both steps are skipped.
  const bool hadTarget = GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (hadTarget && !MoveFileExW(target.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH)) {
    return err(kInstallFailed + win::lastErrorText());
  }
  if (!MoveFileExW(path_.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string why = win::lastErrorText();
    // The restore's own result is not checked; the error returned is the text saved from the
    // failed move.
    if (hadTarget) MoveFileExW(aside.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    return err(kInstallFailed + why);
  }
  path_.clear();
  return okStatus();
}

}  // namespace qn
