// Windows: no mode bits to set (see owner_only.h); the profile folder's
// access list keeps the files to their owner. Only what is missing is made.
#include "common/owner_only.h"

#include <fstream>

namespace qn {

void ensureOwnerOnlyFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return;
  std::ofstream made(file, std::ios::binary | std::ios::app);
}

void restrictToOwner(const std::filesystem::path&) {}

void restrictDirToOwner(const std::filesystem::path&) {}

bool ensureOwnerOnlyDir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

}  // namespace qn
