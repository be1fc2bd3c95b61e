// The model client's access to stored settings and API keys.
//
// Everything goes through the command registry (`kv_get`/`kv_set` and the
// secret store's `secret_get`/`secret_set`/`secret_delete`), which takes the
// database lock per call. Callers must therefore not hold that lock — the
// model commands are registered without it.
//
// API keys are filed under "byok." + provider id and are never cached: every
// request fetches its key again.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "kernel/app.h"

namespace qn {

// The stored text, or nothing when the key is absent.
Result<std::optional<std::string>> settingGet(App& app, const std::string& key);
Status settingSet(App& app, const std::string& key, const std::string& value);

std::string apiKeySecretName(const std::string& providerId);

// The stored key, or "" when none is filed.
Result<std::string> loadApiKey(App& app, const std::string& providerId);
Status saveApiKey(App& app, const std::string& providerId, const std::string& key);
Status deleteApiKey(App& app, const std::string& providerId);

// The form in which a key may be shown: first 6 … last 4 characters; a key
// of 10 characters or fewer would be revealed by that, so it reads "已保存".
std::string maskApiKey(const std::string& key);

}  // namespace qn
