// The secret store: the author's API keys, encrypted, as rows of
// app_settings.
//
// Row key: "sec." + the SHA-256 of the secret's name in lower-case hex, so
// the table never shows which names are filed. Row value: standard padded
// Base64 of the blob
//   version (1 byte, = 1) | description length (1 byte) | description
//   (UTF-8, "灯芯文坊") | nonce (24 bytes) | XChaCha20-Poly1305 ciphertext
// with the header (version, length, description) as associated data, so an
// altered header fails like an altered ciphertext.
//
// The cipher key is a per-user 256-bit master key in the configuration
// directory (<configDir>/master.key, mode 0600, folder 0700), made on the
// first write. It lives outside the data directory so that copies and
// backups of the database never carry key and ciphertext together; a
// database opened under another master key fails to decrypt and never
// yields text. The key is never logged nor put into an error text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

namespace qn {

class Database;

// "sec." + lower-case hex SHA-256 of the name's bytes.
std::string secretStorageKey(const std::string& name);

// Where the master key lives for a configuration directory.
std::filesystem::path masterKeyPath(const std::filesystem::path& configDir);

// Files, reads and removes a secret on a connection whose lock the caller
// holds. Reading a name never filed (or a row that cannot be read) answers
// nothing; the plain text given to write is wiped once sealed.
Status writeSecret(Database& db, const std::filesystem::path& configDir, const std::string& name,
                   std::string value);
Result<std::optional<std::string>> readSecret(Database& db, const std::filesystem::path& configDir,
                                              const std::string& name);
Status deleteSecret(Database& db, const std::string& name);

}  // namespace qn
