// The hold on a data directory under InstanceLock (platform code):
// Linux flocks the folder itself (instance_lock.cpp); Windows locks a byte
// range of <data dir>\quillnest.lock, held open without delete sharing so
// the file cannot go while held (instance_lock_win.cpp).
#pragma once

#include <filesystem>

#include "common/result.h"

namespace qn {

// A descriptor holding the lock (exclusive, or shared when `shared`), kept
// until closed; -1 when another process holds it the other way.
Result<int> lockDataDirectory(const std::filesystem::path& dataDir, bool shared);

}  // namespace qn
