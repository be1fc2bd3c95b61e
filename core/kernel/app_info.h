// The program's name, id and version, as the page, the update check and the
// data directory's name know them.
#pragma once

namespace qn {

inline constexpr const char* kAppName = "灯芯文坊";
inline constexpr const char* kAppId = "com.quillnest.app";
inline constexpr const char* kAppVersion = "0.1.4";

}  // namespace qn
