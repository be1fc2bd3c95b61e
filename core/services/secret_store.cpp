#include "services/secret_store.h"

#include <sodium.h>

#include "common/base64.h"
#include "common/utf8.h"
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
  std::string plain = argText(args, "value");
  auto blob = sealSecret(app.configDir, plain);
  sodium_memzero(plain.data(), plain.size());
  if (!blob.ok()) return err(kEncryptFailed + blob.error());
  QN_TRY(run(*app.db, "INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)",
             {secretStorageKey(argText(args, "name")), toBase64(*blob)}));
  return Json(nullptr);
}

Result<Json> secretGet(App& app, const Json& args) {
  auto row = queryScalar(*app.db, "SELECT value FROM app_settings WHERE key = ?1",
                         {secretStorageKey(argText(args, "name"))});
  if (!row.ok() || std::holds_alternative<std::monostate>(*row)) return Json(nullptr);
  const auto* text = std::get_if<std::string>(&*row);
  std::string blob;
  if (text == nullptr || !fromBase64(*text, blob)) return err("密文损坏");
  auto plain = openSecret(app.configDir, blob);
  if (!plain.ok()) return err(kDecryptFailed + plain.error());
  Json out = utf8::isValid(*plain) ? Json(*plain) : Json();
  sodium_memzero(plain->data(), plain->size());
  if (out.is_null()) return err("解密结果不是有效文本");
  return out;
}

Result<Json> secretDelete(App& app, const Json& args) {
  QN_TRY(run(*app.db, "DELETE FROM app_settings WHERE key = ?1",
             {secretStorageKey(argText(args, "name"))}));
  return Json(nullptr);
}

}  // namespace

std::string secretStorageKey(const std::string& name) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(name.data()), name.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return std::string("sec.") + hex;
}

fs::path masterKeyPath(const fs::path& configDir) { return configDir / "master.key"; }

void registerSecretCommands(CommandRegistry& r) {
  using A = ArgType;
  r.add({.name = "secret_set", .args = {{"name", A::String}, {"value", A::String}}, .handler = secretSet});
  // The page never reads a key back; the model client runs in the core.
  r.add({.name = "secret_get", .args = {{"name", A::String}}, .handler = secretGet, .access = Access::LocalOnly});
  r.add({.name = "secret_delete", .args = {{"name", A::String}}, .handler = secretDelete});
}

}  // namespace qn
