#include "host/data_dir.h"

#include <windows.h>
#include <shlobj.h>

namespace qn {

namespace {

// A known folder of the current user, as a wide path (a user folder named
// in Chinese stays intact).
Result<std::filesystem::path> knownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  if (FAILED(hr) || path == nullptr) {
    if (path != nullptr) CoTaskMemFree(path);
    return err("failed to resolve app data dir");
  }
  std::filesystem::path out(path);
  CoTaskMemFree(path);
  return out;
}

}  // namespace

Result<std::filesystem::path> userDataBase() { return knownFolder(FOLDERID_RoamingAppData); }

Result<std::filesystem::path> userConfigBase() { return knownFolder(FOLDERID_LocalAppData); }

}  // namespace qn
