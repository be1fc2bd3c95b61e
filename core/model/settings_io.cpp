/*
 * Wraps each settings or secret access in withDbLock, so the database lock is held for one store
 * call only. Every provider's API key is filed under a name derived from its id.
 */
#include "model/settings_io.h"

#include "common/jstext.h"
#include "db/locked.h"
#include "db/settings_store.h"
#include "services/secret_store.h"

namespace qn {

// The model commands run without the connection lock (a model call may take
// minutes); each settings read or write takes it for its own statement.
Result<std::optional<std::string>> settingGet(App& app, const std::string& key) {
  return withDbLock(app.db.get(), [&](Database& db) { return store::kvGet(db, key); });
}

Status settingSet(App& app, const std::string& key, const std::string& value) {
  return withDbLock(app.db.get(), [&](Database& db) { return store::kvSet(db, key, value); });
}

// Load, save and delete all build the name here, so the three always refer to the same entry.
std::string apiKeySecretName(const std::string& providerId) { return "byok." + providerId; }

Result<std::string> loadApiKey(App& app, const std::string& providerId) {
  QN_ASSIGN_OR_RETURN(std::optional<std::string> key,
                      withDbLock(app.db.get(), [&](Database& db) {
                        return readSecret(db, app.configDir, apiKeySecretName(providerId));
                      }));
  // A key that was never filed becomes "", so callers cannot tell it from an empty stored key.
  return key ? std::move(*key) : std::string();
}

Status saveApiKey(App& app, const std::string& providerId, const std::string& key) {
  return withDbLock(app.db.get(), [&](Database& db) {
    return writeSecret(db, app.configDir, apiKeySecretName(providerId), key);
  });
}

Status deleteApiKey(App& app, const std::string& providerId) {
  return withDbLock(app.db.get(),
                    [&](Database& db) { return deleteSecret(db, apiKeySecretName(providerId)); });
}

std::string maskApiKey(const std::string& key) {
  // Lengths count UTF-16 units, not bytes. A 12-unit key keeps its first six and last four units
  // and hides the two between them; up to 10 units shows a fixed placeholder, since 6 + 4 would
  // show everything.
  if (js::utf16Length(key) <= 10) return "已保存";
  return js::utf16Prefix(key, 6) + "…" + js::utf16Suffix(key, 4);
}

}  // namespace qn
