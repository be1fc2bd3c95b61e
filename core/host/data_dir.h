// The per-user folders that hold the data and configuration directories
// (platform code: data_dir.cpp on Linux, data_dir_win.cpp on Windows).
#pragma once

#include <filesystem>

#include "common/result.h"

namespace qn {

// Linux: $XDG_DATA_HOME (an absolute path), else ~/.local/share.
// Windows: the roaming application-data folder (%APPDATA%).
Result<std::filesystem::path> userDataBase();

// Linux: $XDG_CONFIG_HOME (an absolute path), else ~/.config.
// Windows: the local application-data folder (%LOCALAPPDATA%): what is kept
// there (window placement) belongs to this machine.
Result<std::filesystem::path> userConfigBase();

}  // namespace qn
