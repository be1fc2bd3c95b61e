/*
 * Parses minisign public keys and signatures and verifies a buffer or a file against them with
 * libsodium. Parsing splits the text into lines, checks each fixed prefix and Base64-decodes each
 * field to an exact size. Verification compares key ids first, then checks the file signature over
 * either the data or its 64-byte BLAKE2b hash. finish then checks the global signature over the
 * signature and the trusted comment. Each step returns an error as soon as a check fails, so the
 * trusted comment is returned only after all of them pass.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <fstream>
#include <vector>

namespace qn {

namespace {

constexpr const char* kBadKey = "更新公钥格式无效";
constexpr const char* kBadSignature = "更新包签名格式无效";
constexpr const char* kVerifyFailed = "更新包签名校验失败";
// Files that are not prehashed are read whole into memory; a file larger than this is rejected
// instead.
constexpr size_t kMaxUnhashedBytes = 256u << 20;

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Splits on '\n' and drops one trailing '\r' per line, so CRLF text parses the same way; trailing
// blank lines are then removed. For example, "a\r\nb\n\n" gives ["a", "b"].
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    const auto nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  return out;
}

// Base64 (standard alphabet, padded) to exactly `expected` bytes.
bool decodeExact(const std::string& b64, unsigned char* out, size_t expected) {
  if (sodium_init() < 0) return false;
  const std::string s = trim(b64);
  // The buffer is as long as the Base64 text, which is never shorter than the decoded bytes, so
  // decoding has enough room.
  std::vector<unsigned char> buf(s.size());
  size_t len = 0;
  if (sodium_base642bin(buf.data(), buf.size(), s.data(), s.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return false;
  }
  // Any other decoded length is rejected even when the Base64 is valid, so a key is exactly 42
  // bytes and a signature exactly 74.
  if (len != expected) return false;
  std::copy(buf.begin(), buf.begin() + static_cast<long>(len), out);
  return true;
}

// Like decodeExact but for any length. On failure it returns an empty string, which gives
// parseMinisignKey no inner lines.
std::string decodeText(const std::string& b64) {
  const std::string s = trim(b64);
  std::vector<unsigned char> buf(s.size());
  size_t len = 0;
  if (sodium_init() < 0 ||
      sodium_base642bin(buf.data(), buf.size(), s.data(), s.size(), nullptr, &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  return std::string(buf.begin(), buf.begin() + static_cast<long>(len));
}

// The global signature covers the 64-byte file signature followed by the trusted comment's text,
// so a comment altered after signing fails here.
Result<std::string> finish(const MinisignKey& key, const MinisignSignature& sig) {
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trustedComment.begin(), sig.trustedComment.end());
  if (crypto_sign_verify_detached(sig.globalSignature.data(), global.data(), global.size(),
                                  key.publicKey.data()) != 0) {
    return err(kVerifyFailed);
  }
  return sig.trustedComment;
}

// Runs sodium_init before either verify function calls libsodium; a failed init is reported as a
// failed verification.
Status checkKeyId(const MinisignKey& key, const MinisignSignature& sig) {
  if (sodium_init() < 0) return err(kVerifyFailed);
  if (key.keyId != sig.keyId) return err("更新包的签名密钥与内置公钥不符");
  return okStatus();
}

}  // namespace

Result<MinisignKey> parseMinisignKey(const std::string& text) {
  std::string line;
  auto ls = lines(trim(text));
  // A two-line input must start with the comment line. A single line is first tried as the Base64
  // of the whole two-line file; otherwise it is treated as the key itself. Any other line count is
  // an error.
  if (ls.size() == 2 && ls[0].rfind("untrusted comment:", 0) == 0) {
    line = ls[1];
  } else if (ls.size() == 1) {
    line = ls[0];
    const std::string decoded = decodeText(line);
    auto inner = lines(decoded);
    // When the decoded text is not that two-line form, line keeps the original text and is decoded
    // as the key below.
    if (inner.size() == 2 && inner[0].rfind("untrusted comment:", 0) == 0) line = inner[1];
  } else {
    return err(kBadKey);
  }
  // The layout is 2 algorithm bytes, an 8-byte key id and a 32-byte public key.
  unsigned char raw[42];
  if (!decodeExact(line, raw, sizeof raw) || raw[0] != 'E' || raw[1] != 'd') return err(kBadKey);
  MinisignKey k;
  std::copy(raw + 2, raw + 10, k.keyId.begin());
  std::copy(raw + 10, raw + 42, k.publicKey.begin());
  return k;
}

Result<MinisignSignature> parseMinisignSignature(const std::string& text) {
  const auto ls = lines(text);
  // Exactly four lines are required, counted after trailing blank lines are dropped.
  if (ls.size() != 4 || ls[0].rfind("untrusted comment:", 0) != 0) return err(kBadSignature);
  static const std::string kTrusted = "trusted comment: ";
  if (ls[2].rfind(kTrusted, 0) != 0) return err(kBadSignature);
  unsigned char raw[74];
  // "Ed" signs the data itself and "ED" signs its hash; any other algorithm is rejected.
  if (!decodeExact(ls[1], raw, sizeof raw) || raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D')) {
    return err(kBadSignature);
  }
  MinisignSignature s;
  s.prehashed = raw[1] == 'D';
  std::copy(raw + 2, raw + 10, s.keyId.begin());
  std::copy(raw + 10, raw + 74, s.signature.begin());
  s.trustedComment = ls[2].substr(kTrusted.size());
  if (!decodeExact(ls[3], s.globalSignature.data(), s.globalSignature.size())) {
    return err(kBadSignature);
  }
  return s;
}

Result<std::string> verifyMinisign(const MinisignKey& key, const MinisignSignature& sig,
                                   const std::string& data) {
  QN_TRY(checkKeyId(key, sig));
  const auto* msg = reinterpret_cast<const unsigned char*>(data.data());
  int rc;
  if (sig.prehashed) {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    // Unkeyed BLAKE2b with a 64-byte output, the same hash verifyMinisignFile computes
    // incrementally.
    crypto_generichash(hash, sizeof hash, msg, data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.publicKey.data());
  } else {
    rc = crypto_sign_verify_detached(sig.signature.data(), msg, data.size(), key.publicKey.data());
  }
  if (rc != 0) return err(kVerifyFailed);
  return finish(key, sig);
}

Result<std::string> verifyMinisignFile(const MinisignKey& key, const MinisignSignature& sig,
                                       const std::filesystem::path& file) {
  QN_TRY(checkKeyId(key, sig));
  std::ifstream in(file, std::ios::binary);
  if (!in) return err("读取更新包失败");
  // Without prehashing, Ed25519 needs the whole file in memory; kMaxUnhashedBytes bounds that.
  if (!sig.prehashed) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxUnhashedBytes) return err(kVerifyFailed);
    std::string data(static_cast<size_t>(size), '\0');
    if (!in.read(data.data(), static_cast<std::streamsize>(size))) return err("读取更新包失败");
    return verifyMinisign(key, sig, data);
  }
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<char> buf(1 << 16);
  // Reads 64 KiB chunks, and gcount counts the short last read. The failbit set at end of file
  // only ends the loop; real read errors show up in bad() below.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = in.gcount();
    if (n > 0) {
      crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(buf.data()),
                                static_cast<unsigned long long>(n));
    }
  }
  if (in.bad()) return err("读取更新包失败");
  unsigned char hash[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&st, hash, sizeof hash);
  if (crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.publicKey.data()) != 0) {
    return err(kVerifyFailed);
  }
  return finish(key, sig);
}

}  // namespace qn
