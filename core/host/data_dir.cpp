/*
 * Resolves the Linux per-user data and config bases from an XDG variable, or from a folder under
 * $HOME when that variable cannot be used.
 */
#include "host/data_dir.h"

#include <cstdlib>
#include <string>

namespace qn {

namespace {

Result<std::filesystem::path> xdgBase(const char* var, const char* fallbackUnderHome) {
  const char* v = std::getenv(var);
  std::string base = v != nullptr ? v : "";
  // A relative or empty value, such as XDG_DATA_HOME=data, is ignored and gives
  // $HOME/.local/share; an unset or empty HOME fails.
  if (base.empty() || base[0] != '/') {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return err("failed to resolve app data dir");
    base = std::string(home) + "/" + fallbackUnderHome;
  }
  return std::filesystem::path(base);
}

}  // namespace

Result<std::filesystem::path> userDataBase() { return xdgBase("XDG_DATA_HOME", ".local/share"); }

Result<std::filesystem::path> userConfigBase() { return xdgBase("XDG_CONFIG_HOME", ".config"); }

}  // namespace qn
