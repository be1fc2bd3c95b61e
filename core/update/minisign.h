// Verification of minisign signatures (Ed25519, libsodium).
//
// Formats, as minisign writes them:
//   public key  — "untrusted comment: …" line, then Base64 of
//                 "Ed" ‖ key id (8 bytes) ‖ Ed25519 public key (32 bytes).
//                 Accepted here as that Base64 line alone, as the two-line
//                 file, or as the Base64 of the whole file.
//   signature   — line 1 "untrusted comment: …";
//                 line 2 Base64 of algorithm (2) ‖ key id (8) ‖ signature (64),
//                   algorithm "Ed": the signature is over the file itself,
//                   algorithm "ED": over the BLAKE2b-512 hash of the file;
//                 line 3 "trusted comment: <text>";
//                 line 4 Base64 of the global signature (64) over
//                   signature (64) ‖ <text>.
// A signature verifies only when the key ids match and both the file
// signature and the global signature hold; the trusted comment is returned
// only then.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace qn {

struct MinisignKey {
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, 32> publicKey{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED"
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, 64> signature{};
  std::string trustedComment;
  std::array<unsigned char, 64> globalSignature{};
};

Result<MinisignKey> parseMinisignKey(const std::string& text);
Result<MinisignSignature> parseMinisignSignature(const std::string& text);

// Verifies the signature of `data` (held in memory); the trusted comment.
Result<std::string> verifyMinisign(const MinisignKey& key, const MinisignSignature& sig,
                                   const std::string& data);

// The same for a file, hashed as it is read when the signature is prehashed.
Result<std::string> verifyMinisignFile(const MinisignKey& key, const MinisignSignature& sig,
                                       const std::filesystem::path& file);

}  // namespace qn
