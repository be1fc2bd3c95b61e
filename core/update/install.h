// Putting a verified program file in place of the running one (platform
// code: install.cpp on Linux, install_win.cpp on Windows).
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace qn {

// This platform's entry in the update manifest: "linux-x86_64" or
// "windows-x86_64".
const char* updatePlatform();

// A temporary file beside the target, removed on every path that does not
// put it into place.
class StagedFile {
 public:
  static Result<StagedFile> create(const std::filesystem::path& dir);
  StagedFile(StagedFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) {
    o.fd_ = -1;
    o.path_.clear();
  }
  ~StagedFile();
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Into place over target, which may be the running program. Linux: the
  // target's mode, flushed, renamed over it, the folder flushed. Windows
  // (a running program cannot be replaced, only renamed): the target is
  // renamed aside to "<name>.old" and the new file moved into its place;
  // the old one is put back when that fails.
  Status commit(const std::filesystem::path& target);

 private:
  StagedFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

}  // namespace qn
