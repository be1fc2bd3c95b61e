// The backups folder locked for one backup; waits while another holds it
// (platform code: folder_lock.cpp flocks the folder itself on Linux;
// folder_lock_win.cpp locks a hidden "backups.lock" file beside it, as
// Windows locks files, not folders).
#pragma once

#include <filesystem>
#include <memory>

#include "common/result.h"

namespace qn {

class FolderLock {
 public:
  static Result<std::unique_ptr<FolderLock>> acquire(const std::filesystem::path& dir);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace qn
