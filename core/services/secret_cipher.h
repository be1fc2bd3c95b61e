// The cipher under the secret store's rows (platform code): Linux seals with
// libsodium under a master key in the configuration directory
// (secret_cipher.cpp); Windows with DPAPI under the user's logon
// credentials, description "灯芯文坊", no entropy, flags 0
// (secret_cipher_win.cpp), so keys an earlier installation stored there
// stay readable. Errors are the reason only; the caller prefixes
// "DPAPI 加密失败: " / "DPAPI 解密失败: ".
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace qn {

Result<std::string> sealSecret(const std::filesystem::path& configDir, const std::string& plain);
Result<std::string> openSecret(const std::filesystem::path& configDir, const std::string& blob);

}  // namespace qn
