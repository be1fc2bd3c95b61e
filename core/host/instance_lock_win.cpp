#include "host/instance_lock.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include "host/instance.h"
#include "platform/win/win_text.h"

namespace qn {

namespace {

// Locks on Windows bar reading and writing the bytes they cover, so the
// one taken lies far beyond any record the file will ever hold.
constexpr DWORD kLockOffsetHigh = 0x40000000;

}  // namespace

Result<int> lockDataDirectory(const std::filesystem::path& dataDir, bool shared) {
  const std::filesystem::path path = dataDir / kLockFileName;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    // Deleted and not yet gone (someone else's open handle): held elsewhere.
    if (e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED) return -1;
    return err("无法打开数据目录: " + win::errorText(e));
  }
  OVERLAPPED ov{};
  ov.OffsetHigh = kLockOffsetHigh;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK);
  if (!LockFileEx(h, flags, 0, 1, 0, &ov)) {
    const DWORD e = GetLastError();
    CloseHandle(h);
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return -1;
    return err("无法锁定数据目录: " + win::errorText(e));
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
  if (fd < 0) {
    CloseHandle(h);
    return err("无法锁定数据目录");
  }
  return fd;
}

}  // namespace qn
