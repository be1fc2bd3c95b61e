#include "services/vec_extension.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "kernel/process.h"

namespace qn {

namespace {

constexpr const char* kVecInitSymbol = "sqlite3_vec_init";

}  // namespace

Status loadVecLibrary(const std::string& path) {
  if (path.empty()) return err("无法加载向量扩展: 无法确定程序所在目录（可设置 QN_VEC_PATH）");
  // RTLD_LOCAL: the library exports generic names that must not shadow ours.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return err("无法加载向量扩展 " + path + ": " + (why != nullptr ? why : "未知错误"));
  }
  void* init = dlsym(handle, kVecInitSymbol);
  if (init == nullptr) {
    dlclose(handle);
    return err("无法加载向量扩展 " + path + ": 缺少入口 " + kVecInitSymbol);
  }
  // The library stays loaded for the life of the process.
  const int rc = sqlite3_auto_extension(reinterpret_cast<void (*)()>(init));
  if (rc != SQLITE_OK) {
    return err("无法加载向量扩展 " + path + ": " + sqlite3_errstr(rc));
  }
  return okStatus();
}

std::string vecLibraryPath() {
  const char* over = std::getenv("QN_VEC_PATH");
  if (over != nullptr && over[0] != '\0') return over;
  const auto exe = executablePath();
  if (exe.empty()) return std::string();
  // vec0.so, or vec0.dll on Windows (set by the build).
  return (exe.parent_path() / QN_VEC_FILE_NAME).string();
}

Status loadVecExtension() {
  static std::once_flag once;
  static Status outcome = okStatus();
  std::call_once(once, [] { outcome = loadVecLibrary(vecLibraryPath()); });
  return outcome;
}

}  // namespace qn
