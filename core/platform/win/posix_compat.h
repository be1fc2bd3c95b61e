// The POSIX calls the shared sources make, mapped onto the Windows C
// runtime and Win32 (wide, UTF-16 paths). Given to every C++ source of the
// Windows build (cmake/windows.cmake), so the shared code keeps one spelling.
//
// Paths: std::filesystem::path::c_str() is a wide string on Windows, so the
// calls below take `const wchar_t*`. Files are always opened in binary mode
// and never inherited by child processes (O_CLOEXEC).
#pragma once

#ifdef __cplusplus

#define _POSIX_THREAD_SAFE_FUNCTIONS 200112L  // gmtime_r, localtime_r
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdint>

#ifndef O_CLOEXEC
#define O_CLOEXEC _O_NOINHERIT
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0  // no symbolic links are followed by these calls' callers' paths
#endif
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x10000000  // opens a folder handle (for flock and fsync)
#endif

#ifndef LOCK_SH
#define LOCK_SH 1
#define LOCK_EX 2
#define LOCK_NB 4
#define LOCK_UN 8
#endif


int open(const wchar_t* path, int flags, int mode = 0);
int unlink(const wchar_t* path);
int rename(const wchar_t* from, const wchar_t* to);  // replaces an existing target
int link(const wchar_t* existing, const wchar_t* newPath);  // a hard link
int link(const char* existing, const char* newPath);
int chmod(const wchar_t* path, int mode);
int access(const wchar_t* path, int mode);
int mkdir(const wchar_t* path, int mode);
int fchmod(int fd, int mode);  // nothing to do: the folder's ACL decides
int fsync(int fd);             // FlushFileBuffers; a folder needs none
int flock(int fd, int op);     // LockFileEx on the whole file (or folder)
ssize_t pwrite(int fd, const void* buf, size_t n, off_t offset);
char* mkdtemp(char* tmpl);  // the trailing XXXXXX replaced; a new folder
int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);

#endif  // __cplusplus
