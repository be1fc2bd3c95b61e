// The POSIX calls of posix_compat.h on Win32.
#include <windows.h>
#include <bcrypt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>
#include <sys/random.h>
#include <dlfcn.h>

#include "platform/win/win_text.h"

namespace {

// errno for the Win32 error of a failed call.
int errnoOf(DWORD code) {
  // Win32 codes with a close POSIX meaning map to it. Every other code becomes EIO, including 0,
  // so a failure is never reported as errno 0.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_LOCK_VIOLATION:
    case ERROR_IO_PENDING:
      return EWOULDBLOCK;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    default:
      return EIO;
  }
}

// This is the common failure path: it sets errno from the Win32 code and returns the -1 that POSIX
// callers test for.
int failWith(DWORD code) {
  errno = errnoOf(code);
  return -1;
}

// Holds the text of this thread's last failed dlopen. Because it is thread_local, a failure on one
// thread never shows up in another thread's dlerror.
thread_local std::string gDlError;

}  // namespace

int open(const wchar_t* path, int flags, int mode) {
  if ((flags & O_DIRECTORY) != 0) {
    // A folder handle, wrapped as a C runtime descriptor.
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failWith(GetLastError());
    // Once the handle is wrapped, the descriptor owns it and close() releases it. The handle is
    // closed here only when wrapping fails.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY);
    if (fd < 0) CloseHandle(h);
    return fd;
  }
  // The mode only decides whether the file is writable. Any owner-write bit, or no mode at all
  // (the default 0), gives read-write: 0600 and 0 are writable, 0444 is read-only. _O_BINARY stops
  // line-end translation.
  const int pmode = (mode & 0200) != 0 || mode == 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
  return _wopen(path, flags | _O_BINARY, pmode);
}

int unlink(const wchar_t* path) { return _wunlink(path); }

int rename(const wchar_t* from, const wchar_t* to) {
  // REPLACE_EXISTING gives the POSIX overwrite of an existing target. WRITE_THROUGH makes the call
  // return only once the move has been flushed.
  if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
  return failWith(GetLastError());
}

int link(const wchar_t* existing, const wchar_t* newPath) {
  // CreateHardLinkW takes the new name first, the reverse of the POSIX argument order.
  if (CreateHardLinkW(newPath, existing, nullptr)) return 0;
  return failWith(GetLastError());
}

int link(const char* existing, const char* newPath) {
  return link(qn::win::widen(existing).c_str(), qn::win::widen(newPath).c_str());
}

int chmod(const wchar_t* path, int mode) {
  return _wchmod(path, (mode & 0200) != 0 ? (_S_IREAD | _S_IWRITE) : _S_IREAD);
}

// Only the read and write bits are passed on, so X_OK is dropped and F_OK (0) still tests whether
// the file exists.
int access(const wchar_t* path, int mode) { return _waccess(path, mode & (R_OK | W_OK)); }

int mkdir(const wchar_t* path, int) { return _wmkdir(path); }

int fchmod(int, int) { return 0; }

int fsync(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return 0;  // NTFS journals a folder's entries itself
  }
  // FlushFileBuffers needs write access, so a read-only descriptor fails here with
  // ERROR_ACCESS_DENIED and falls through to the second handle. Any other error is reported as it
  // is.
  if (FlushFileBuffers(h)) return 0;
  if (GetLastError() != ERROR_ACCESS_DENIED) return failWith(GetLastError());
  // A descriptor opened for reading cannot flush on Windows: the file is
  // flushed through a second, writable handle of its own.
  wchar_t path[MAX_PATH * 4];
  // A result of 0 is a failure, and a result at least as large as the buffer means the path did
  // not fit. Either way the flush is abandoned.
  const DWORD n = GetFinalPathNameByHandleW(h, path, MAX_PATH * 4, FILE_NAME_NORMALIZED);
  if (n == 0 || n >= MAX_PATH * 4) return failWith(GetLastError());
  HANDLE w = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (w == INVALID_HANDLE_VALUE) return failWith(GetLastError());
  const bool flushed = FlushFileBuffers(w);
  // The error code is read before CloseHandle, which may overwrite it.
  const DWORD e = GetLastError();
  CloseHandle(w);
  return flushed ? 0 : failWith(e);
}

int flock(int fd, int op) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // A zeroed OVERLAPPED starts the range at offset 0, and MAXDWORD for both length halves covers
  // the whole file. Lock and unlock therefore always name the same range.
  OVERLAPPED ov{};
  if ((op & LOCK_UN) != 0) {
    if (UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &ov)) return 0;
    return failWith(GetLastError());
  }
  DWORD flags = 0;
  if ((op & LOCK_EX) != 0) flags |= LOCKFILE_EXCLUSIVE_LOCK;
  if ((op & LOCK_NB) != 0) flags |= LOCKFILE_FAIL_IMMEDIATELY;
  // Without LOCK_EX the lock is shared. Without LOCK_NB the call waits for the lock; with it, a
  // held lock fails at once and errnoOf turns that into EWOULDBLOCK.
  if (LockFileEx(h, flags, 0, MAXDWORD, MAXDWORD, &ov)) return 0;
  return failWith(GetLastError());
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED ov{};
  // The offset is split into the two 32-bit halves that OVERLAPPED holds: 0x100000010 becomes
  // Offset 0x10 and OffsetHigh 1.
  ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
  ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD done = 0;
  if (!WriteFile(h, buf, static_cast<DWORD>(n), &done, &ov)) return failWith(GetLastError());
  return static_cast<ssize_t>(done);
}

void* memmem(const void* hay, size_t hayLen, const void* needle, size_t needleLen) {
  const auto* h = static_cast<const char*>(hay);
  const auto* n = static_cast<const char*>(needle);
  if (needleLen == 0) return const_cast<char*>(h);
  const auto* end = h + hayLen;
  // std::search returns end when there is no match, including when the needle is longer than the
  // haystack, and that result becomes nullptr.
  const auto* at = std::search(h, end, std::boyer_moore_horspool_searcher(n, n + needleLen));
  return at == end ? nullptr : const_cast<char*>(at);
}

char* mkdtemp(char* tmpl) {
  const size_t n = std::strlen(tmpl);
  // The template must end in exactly six X's: "tmpXXXXXX" passes, while "tmpXXX" fails with
  // EINVAL.
  if (n < 6 || std::strcmp(tmpl + n - 6, "XXXXXX") != 0) {
    errno = EINVAL;
    return nullptr;
  }
  static const char* chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char r[6];
    getrandom(r, sizeof r, 0);
    // Each random byte picks one of the 36 characters by remainder, rewriting the template in
    // place. For example, "qnXXXXXX" might become "qn4k0zpa".
    for (int i = 0; i < 6; ++i) tmpl[n - 6 + i] = chars[r[i] % 36];
    if (CreateDirectoryW(qn::win::widen(tmpl).c_str(), nullptr)) return tmpl;
    // A name that already exists is retried with fresh characters, up to 100 times. Any other
    // failure stops the loop; the comma expression sets errno and then yields nullptr.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return failWith(GetLastError()), nullptr;
  }
  errno = EEXIST;
  return nullptr;
}

int setenv(const char* name, const char* value, int overwrite) {
  // With overwrite 0, an existing variable is left unchanged and the call still succeeds.
  if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value);
}

int unsetenv(const char* name) { return _putenv_s(name, ""); }

ssize_t getrandom(void* buf, size_t len, unsigned) {
  // The flags are ignored. The buffer is filled in one call or the call fails with EIO, so a
  // success always returns len. BCRYPT_USE_SYSTEM_PREFERRED_RNG is what permits the null algorithm
  // handle.
  if (BCryptGenRandom(nullptr, static_cast<PUCHAR>(buf), static_cast<ULONG>(len),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    errno = EIO;
    return -1;
  }
  return static_cast<ssize_t>(len);
}

void* dlopen(const char* utf8Path, int) {
  HMODULE m = LoadLibraryExW(qn::win::widen(utf8Path).c_str(), nullptr,
                             LOAD_WITH_ALTERED_SEARCH_PATH);
  // Only dlopen records error text; failures in dlsym and dlclose leave it unchanged.
  if (m == nullptr) gDlError = qn::win::lastErrorText();
  return reinterpret_cast<void*>(m);
}

void* dlsym(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

int dlclose(void* handle) { return FreeLibrary(static_cast<HMODULE>(handle)) ? 0 : -1; }

// The text stays until the next failed dlopen on this thread replaces it. nullptr means no dlopen
// on this thread has failed yet.
const char* dlerror() { return gDlError.empty() ? nullptr : gDlError.c_str(); }
