/*
 * Locks a folder on Windows by locking the first byte of a hidden lock file beside it,
 * exclusively. The file is kept open as a C runtime descriptor, and the destructor closes it.
 */
#include "db/folder_lock.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "platform/win/win_text.h"

namespace qn {

Result<std::unique_ptr<FolderLock>> FolderLock::acquire(const std::filesystem::path& dir) {
  // Beside the folder, not in it: the folder holds backups only.
  const std::filesystem::path path = dir.parent_path() / (dir.filename().wstring() + L".lock");
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return err(win::lastErrorText());
  OVERLAPPED ov{};
  // Without the fail-immediately flag, this call waits until any other holder releases the byte.
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
    const std::string why = win::lastErrorText();
    CloseHandle(h);
    return err(why);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
  // No descriptor adopted the handle, so it is closed directly; after a successful call the
  // descriptor owns it.
  if (fd < 0) {
    CloseHandle(h);
    return err("无法锁定备份文件夹");
  }
  return std::unique_ptr<FolderLock>(new FolderLock(fd));
}

FolderLock::~FolderLock() { _close(fd_); }

}  // namespace qn
