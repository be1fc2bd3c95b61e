// The secret store's cipher on Linux: XChaCha20-Poly1305 (libsodium) under
// a per-user master key file (see services/secret_store.h for the format).
#include "services/secret_cipher.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "common/ids.h"
#include "common/os_failure.h"
#include "kernel/app_info.h"
#include "services/secret_store.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

constexpr unsigned char kBlobVersion = 1;
// libsodium fixes these at 32 key bytes, 24 nonce bytes and a 16-byte tag.
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr const char* kKeyFileName = "master.key";

constexpr const char* kBadKeyFile = "主密钥文件无效";

// The master key; wiped when it goes out of scope.
struct MasterKey {
  std::array<unsigned char, kKeyBytes> bytes{};
  MasterKey() = default;
  // Copying is deleted so that no second, unwiped copy of the key can exist.
  MasterKey(const MasterKey&) = delete;
  MasterKey& operator=(const MasterKey&) = delete;
  ~MasterKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

// A byte buffer wiped when it goes out of scope (plain text of a secret).
struct SecretBytes {
  std::string data;
  ~SecretBytes() {
    if (!data.empty()) sodium_memzero(data.data(), data.size());
  }
};

// sodium_init may be called on every load; only a negative result counts as a failure.
Status initSodium() {
  if (sodium_init() < 0) return err("libsodium 初始化失败");
  return okStatus();
}

// write may accept fewer bytes than asked, so this loops until every byte is written and retries
// calls interrupted by a signal.
Status writeAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return osFailure(errno);
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return okStatus();
}

// Reads the key file; errno of a failed open is kept for the caller.
Status readKeyFile(const fs::path& path, MasterKey& key, int& openErrno) {
  // openErrno stays 0 for every failure after the open succeeds. This lets loadKey tell a missing
  // file (ENOENT) from one that exists but is unreadable or malformed.
  openErrno = 0;
  // O_NOFOLLOW refuses a symbolic link in place of the key file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    openErrno = errno;
    return osFailure(errno);
  }
  struct stat st {};
  Status s = okStatus();
  if (::fstat(fd, &st) != 0) {
    s = osFailure(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kKeyBytes)) {
    s = err(kBadKeyFile);
  } else {
    size_t got = 0;
    while (got < kKeyBytes) {
      const ssize_t r = ::read(fd, key.bytes.data() + got, kKeyBytes - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        s = osFailure(errno);
        break;
      }
      // If the file ends early while reading, it counts as a bad key file, just as a wrong size
      // does.
      if (r == 0) {
        s = err(kBadKeyFile);
        break;
      }
      got += static_cast<size_t>(r);
    }
  }
  ::close(fd);
  return s;
}

// Makes a new key file. It is written under a temporary name created with
// O_EXCL and mode 0600, then linked into place, which never replaces a key
// file another process made meanwhile (that one is used instead).
Status createKeyFile(const fs::path& dir, const fs::path& path, MasterKey& key) {
  std::error_code ec;
  // Errors from creating the parent folders are ignored here; the mkdir below reports any real
  // failure. An existing folder (EEXIST) is accepted.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return osFailure(errno);
  randombytes_buf(key.bytes.data(), key.bytes.size());
  unsigned char tag[8];
  randombytes_buf(tag, sizeof tag);
  char tagHex[sizeof tag * 2 + 1];
  sodium_bin2hex(tagHex, sizeof tagHex, tag, sizeof tag);
  // Eight random bytes give a 16-hex-digit suffix, so each attempt writes under its own temporary
  // name.
  const fs::path tmp = dir / (std::string(".master.key.") + tagHex);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return osFailure(errno);
  Status s = writeAll(fd, key.bytes.data(), key.bytes.size());
  // The key bytes are flushed before the link, so the final name does not appear ahead of its
  // contents.
  if (s.ok() && ::fsync(fd) != 0) s = osFailure(errno);
  if (::close(fd) != 0 && s.ok()) s = osFailure(errno);
  if (s.ok() && ::link(tmp.c_str(), path.c_str()) != 0) {
    // EEXIST means another process linked its key first. The temporary file is removed, and the
    // freshly generated key is overwritten by reading the other process's key.
    if (errno == EEXIST) {
      ::unlink(tmp.c_str());
      int openErrno = 0;
      return readKeyFile(path, key, openErrno);
    }
    s = osFailure(errno);
  }
  ::unlink(tmp.c_str());
  if (s.ok()) {
    // The new name must survive a crash as surely as the secrets sealed with it.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return s;
}

Status loadKey(const fs::path& configDir, bool createWhenMissing, MasterKey& key) {
  QN_TRY(initSodium());
  if (configDir.empty()) return err("未设置配置目录");
  const fs::path path = masterKeyPath(configDir);
  int openErrno = 0;
  Status s = readKeyFile(path, key, openErrno);
  // A new key is made only when the file is missing and creation is allowed; every other error
  // passes through. Opening passes false, so a missing key fails instead of producing a key that
  // could decrypt no stored blob.
  if (!s.ok() && openErrno == ENOENT && createWhenMissing) {
    return createKeyFile(configDir, path, key);
  }
  return s;
}

// The header is the version byte, a length byte and kAppName. For a 12-byte description it is 14
// bytes long.
std::string header() {
  const std::string desc = kAppName;
  std::string h;
  h.push_back(static_cast<char>(kBlobVersion));
  h.push_back(static_cast<char>(desc.size()));
  h += desc;
  return h;
}

const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

Result<std::string> seal(const MasterKey& key, const std::string& plain) {
  std::string blob = header();
  const size_t adLen = blob.size();
  // The blob is sized once for header, nonce, plain text and tag, e.g. 14 + 24 + 5 + 16 = 59 bytes
  // for a 5-byte secret. Nothing reallocates afterwards, so the nonce pointer and the header
  // pointer stay valid.
  blob.resize(adLen + kNonceBytes + plain.size() + kTagBytes);
  auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + adLen);
  randombytes_buf(nonce, kNonceBytes);
  unsigned long long clen = 0;
  // The ciphertext and tag are written right after the nonce. The header bytes serve as associated
  // data, so the tag also covers the version and description.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(
          nonce + kNonceBytes, &clen, bytesOf(plain), plain.size(), bytesOf(blob), adLen,
          nullptr, nonce, key.bytes.data()) != 0) {
    return err("加密运算失败");
  }
  return blob;
}

Status unseal(const MasterKey& key, const std::string& blob, SecretBytes& plain) {
  const char* kInvalid = "数据无效（主密钥不符或密文已被改动）";
  if (blob.size() < 2) return err(kInvalid);
  if (static_cast<unsigned char>(blob[0]) != kBlobVersion) return err("不支持的密文版本");
  // The header length is the description length from the second byte plus the two leading bytes.
  const size_t adLen = 2 + static_cast<unsigned char>(blob[1]);
  // This check refuses a blob too short for nonce and tag before any pointer arithmetic. It also
  // keeps clen - kTagBytes from wrapping below zero.
  if (blob.size() < adLen + kNonceBytes + kTagBytes) return err(kInvalid);
  const unsigned char* nonce = bytesOf(blob) + adLen;
  const unsigned char* cipher = nonce + kNonceBytes;
  const size_t clen = blob.size() - adLen - kNonceBytes;
  // clen includes the tag, so the plain text is 16 bytes shorter. A 59-byte blob with a 14-byte
  // header gives clen 21 and 5 plain bytes.
  plain.data.assign(clen - kTagBytes, '\0');
  unsigned long long plen = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          reinterpret_cast<unsigned char*>(plain.data.data()), &plen, nullptr, cipher, clen,
          bytesOf(blob), adLen, nonce, key.bytes.data()) != 0) {
    // A wrong key and altered bytes both fail the tag check, so both give the same message.
    return err(kInvalid);
  }
  plain.data.resize(plen);
  return okStatus();
}

}  // namespace

Result<std::string> sealSecret(const fs::path& configDir, const std::string& plain) {
  // The key is loaded for each call and wiped when the function returns.
  MasterKey key;
  QN_TRY(loadKey(configDir, true, key));
  return seal(key, plain);
}

Result<std::string> openSecret(const fs::path& configDir, const std::string& blob) {
  MasterKey key;
  QN_TRY(loadKey(configDir, false, key));
  SecretBytes plain;
  QN_TRY(unseal(key, blob, plain));
  // The text is copied out, and SecretBytes wipes its own buffer when it leaves scope.
  return std::string(plain.data);
}

}  // namespace qn
