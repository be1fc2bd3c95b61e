/*
 * Stores API keys as encrypted settings rows and exposes them as the secret_set, secret_get and
 * secret_delete commands. Writing seals the plain text with the platform cipher, Base64-encodes
 * the blob and stores it under a key derived from the name's hash. Reading reverses those steps
 * and then requires valid UTF-8. Deleting needs only the hashed key, so it never touches the
 * cipher. Several plain-text copies are wiped with sodium_memzero once they are no longer needed.
 */
#include "services/secret_store.h"

#include <sodium.h>

#include "common/base64.h"
#include "common/utf8.h"
#include "db/settings_store.h"
#include "kernel/app_info.h"
#include "kernel/commands.h"
#include "services/secret_cipher.h"
#include "services/services.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEncryptFailed = "DPAPI 加密失败: ";
constexpr const char* kDecryptFailed = "DPAPI 解密失败: ";


Result<Json> secretSet(App& app, const Json& args) {
  QN_TRY(writeSecret(*app.db, app.configDir, argText(args, "name"), argText(args, "value")));
  return Json(nullptr);
}

Result<Json> secretGet(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(std::optional<std::string> plain,
                      readSecret(*app.db, app.configDir, argText(args, "name")));
  if (!plain) return Json(nullptr);
  Json out(*plain);
  // The Json holds its own copy, so the optional's buffer can be wiped before returning.
  sodium_memzero(plain->data(), plain->size());
  return out;
}

Result<Json> secretDelete(App& app, const Json& args) {
  QN_TRY(deleteSecret(*app.db, argText(args, "name")));
  return Json(nullptr);
}

}  // namespace

std::string secretStorageKey(const std::string& name) {
  // The 32-byte digest becomes 64 hex digits, so each key is "sec." plus 64 characters. The same
  // name always yields the same key, which is how write, read and delete find the same row.
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(name.data()), name.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string("sec.") + hex;
}

fs::path masterKeyPath(const fs::path& configDir) { return configDir / "master.key"; }

Status writeSecret(Database& db, const fs::path& configDir, const std::string& name,
                   std::string value) {
  auto blob = sealSecret(configDir, value);
  // value is this function's own copy, and it is wiped whether or not sealing succeeded.
  sodium_memzero(value.data(), value.size());
  if (!blob.ok()) return withContext(kEncryptFailed, blob.takeError());
  return store::kvSet(db, secretStorageKey(name), toBase64(*blob));
}

Result<std::optional<std::string>> readSecret(Database& db, const fs::path& configDir,
                                              const std::string& name) {
  auto row = store::kvGet(db, secretStorageKey(name));
  // A failed lookup and an absent row both answer an empty optional rather than an error.
  if (!row.ok() || !*row) return std::optional<std::string>();
  std::string blob;
  if (!fromBase64(**row, blob)) return err("密文损坏");
  auto plain = openSecret(configDir, blob);
  if (!plain.ok()) return withContext(kDecryptFailed, plain.takeError());
  // Decrypted bytes that are not valid UTF-8 are wiped before the error is returned.
  if (!utf8::isValid(*plain)) {
    sodium_memzero(plain->data(), plain->size());
    return err("解密结果不是有效文本");
  }
  return std::optional<std::string>(std::move(*plain));
}

Status deleteSecret(Database& db, const std::string& name) {
  return store::kvDelete(db, secretStorageKey(name));
}

void registerSecretCommands(CommandRegistry& r) {
  using A = ArgType;
  r.add({.name = "secret_set", .args = {{"name", A::String}, {"value", A::String}}, .handler = secretSet});
  // The page never reads a key back; the model client runs in the core.
  r.add({.name = "secret_get", .args = {{"name", A::String}}, .handler = secretGet, .access = Access::LocalOnly});
  r.add({.name = "secret_delete", .args = {{"name", A::String}}, .handler = secretDelete});
}

}  // namespace qn
