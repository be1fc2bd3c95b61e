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
#include <string>

namespace qn {


// "sec." + lower-case hex SHA-256 of the name's bytes.
std::string secretStorageKey(const std::string& name);

// Where the master key lives for a configuration directory.
std::filesystem::path masterKeyPath(const std::filesystem::path& configDir);

}  // namespace qn
