// A minisign signer for tests: a key made per test, signatures in the
// format minisign writes (see update/minisign.h).
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <vector>

namespace qn::test {

// Holds an Ed25519 key pair and a random 8-byte key id; the id goes into every key line and
// signature, so a verifier can match them before checking any signature.
class TestSigner {
 public:
  // sodium_init must succeed before any other libsodium call; a negative result stops
  // construction.
  TestSigner() {
    if (sodium_init() < 0) throw std::runtime_error("sodium");
    crypto_sign_keypair(pk_.data(), sk_.data());
    randombytes_buf(keyId_.data(), keyId_.size());
  }
  // Same key id, different key (a forged signer that copies the id).
  void copyKeyIdFrom(const TestSigner& o) { keyId_ = o.keyId_; }

  std::string publicKeyLine() const {
    // The layout is a two-byte algorithm tag, the 8-byte key id, then the 32-byte public key: 42
    // bytes, which encode to 56 base64 characters.
    std::vector<unsigned char> raw{'E', 'd'};
    raw.insert(raw.end(), keyId_.begin(), keyId_.end());
    raw.insert(raw.end(), pk_.begin(), pk_.end());
    return b64(raw);
  }
  std::string publicKeyFile() const {
    return "untrusted comment: minisign public key\n" + publicKeyLine() + "\n";
  }

  std::string sign(const std::string& data, const std::string& trustedComment,
                   bool prehashed = true) const {
    std::array<unsigned char, 64> sig{};
    // Prehashed mode signs the 64-byte BLAKE2b digest of the data rather than the data itself.
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                         data.size(), nullptr, 0);
      crypto_sign_detached(sig.data(), nullptr, hash, sizeof hash, sk_.data());
    } else {
      crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                           data.size(), sk_.data());
    }
    // The second tag byte marks the mode, 'D' for prehashed and 'd' for raw data; the line holds
    // the tag, key id and 64-byte signature, 74 bytes in all.
    std::vector<unsigned char> line2{'E', static_cast<unsigned char>(prehashed ? 'D' : 'd')};
    line2.insert(line2.end(), keyId_.begin(), keyId_.end());
    line2.insert(line2.end(), sig.begin(), sig.end());
    // The global signature covers the file signature followed by the trusted comment, so changing
    // the comment breaks it.
    std::vector<unsigned char> global(sig.begin(), sig.end());
    global.insert(global.end(), trustedComment.begin(), trustedComment.end());
    std::array<unsigned char, 64> gsig{};
    crypto_sign_detached(gsig.data(), nullptr, global.data(), global.size(), sk_.data());
    return "untrusted comment: signature from minisign secret key\n" + b64(line2) +
           "\ntrusted comment: " + trustedComment + "\n" +
           b64(std::vector<unsigned char>(gsig.begin(), gsig.end())) + "\n";
  }

  static std::string b64(const std::vector<unsigned char>& raw) {
    // The encoded length counts a terminating NUL, which the resize below drops.
    std::string out(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), raw.data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
  }

 private:
  std::array<unsigned char, 32> pk_{};
  std::array<unsigned char, 64> sk_{};
  std::array<unsigned char, 8> keyId_{};
};

}  // namespace qn::test
