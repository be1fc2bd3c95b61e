// The secret store on a real database file and a real master key file:
// round trips, the row format, what the database file holds, another
// account's key, damaged rows and damaged key files.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "host/command_table.h"
#include "kernel/commands.h"
#include "services/secret_store.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;
using test::callError;
namespace fs = std::filesystem;

// Reads the whole file as raw bytes, so the searches below can match secrets, names and the binary
// 32-byte key anywhere in it.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Masking with 0777 keeps only the permission bits, so 0600 and 0700 compare without the file-type
// bits. A failed stat is recorded as a test failure, and the zeroed struct then gives 0.
int modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return static_cast<int>(st.st_mode & 0777);
}

class SecretStore : public ::testing::Test {
 protected:
  // configDir points at a subfolder that does not exist yet, so a test can tell whether a command
  // created it and with which mode.
  void SetUp() override {
    app = test::fileApp(data.path());
    app->configDir = config.path() / "com.quillnest.app";
  }
  Json get(const std::string& name) { return call(*app, "secret_get", {{"name", name}}); }
  void set(const std::string& name, const std::string& value) {
    call(*app, "secret_set", {{"name", name}, {"value", value}});
  }
  // Reads the row straight from app_settings under the derived key, without decrypting it. An
  // empty result means the row is missing, the query failed or the value is not text.
  std::string storedValue(const std::string& name) {
    auto r = queryScalar(*app->db, "SELECT value FROM app_settings WHERE key = ?1",
                         {secretStorageKey(name)});
    return r.ok() && std::holds_alternative<std::string>(*r) ? std::get<std::string>(*r) : "";
  }
  // Rewrites the stored text in place so a read can be fed damaged or hand-built rows. The row
  // must already exist, since an UPDATE on a missing key changes nothing.
  void overwriteStored(const std::string& name, const std::string& value) {
    ASSERT_TRUE(run(*app->db, "UPDATE app_settings SET value = ?2 WHERE key = ?1",
                    {secretStorageKey(name), value})
                    .ok());
  }
  test::TempDir data, config;
  std::unique_ptr<App> app;
};

TEST_F(SecretStore, RoundTripsReplacesAndDeletes) {
  // A name that was never set reads as null, not as an error.
  EXPECT_EQ(get("byok.prov_a"), nullptr);
  set("byok.prov_a", "sk-第一把钥匙");
  set("byok.prov_a", "sk-second");
  set("BYOK.prov_a", "other case");
  set("empty", "");
  // Names are case-sensitive and a second set replaces the first, so the four sets leave three
  // rows. Even an empty value round-trips.
  EXPECT_EQ(get("byok.prov_a"), "sk-second");
  EXPECT_EQ(get("BYOK.prov_a"), "other case");
  EXPECT_EQ(get("empty"), "");
  auto rows = queryScalar(*app->db, "SELECT COUNT(*) FROM app_settings WHERE key LIKE 'sec.%'");
  EXPECT_EQ(std::get<int64_t>(*rows), 3);

  // Deleting a name that was never set is not an error, and deleting one name leaves its
  // differently cased twin alone.
  EXPECT_EQ(call(*app, "secret_delete", {{"name", "never"}}), nullptr);
  EXPECT_EQ(call(*app, "secret_delete", {{"name", "byok.prov_a"}}), nullptr);
  EXPECT_EQ(get("byok.prov_a"), nullptr);
  EXPECT_EQ(get("BYOK.prov_a"), "other case");
}

TEST_F(SecretStore, RowFormatAndKeyFile) {
  // The row key for a name is the prefix sec. followed by 64 hex characters, never the name
  // itself.
  EXPECT_EQ(secretStorageKey("abc"),
            "sec.ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(fs::exists(app->configDir));  // nothing made by a read
  get("x");
  EXPECT_FALSE(fs::exists(app->configDir));

  set("abc", "v");
  const std::string value = storedValue("abc");
  std::string blob(value.size(), '\0');
  size_t len = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(blob.data()), blob.size(),
                              value.data(), value.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  blob.resize(len);
  // The row opens with a fixed 14-byte header, so the one-byte value v makes a 55-byte row.
  EXPECT_EQ(blob.substr(0, 14), std::string("\x01\x0c") + "灯芯文坊");
  EXPECT_EQ(len, 14u + 24u + 1u + 16u);  // header, nonce, one byte, tag

  // The first set created both the config folder and the 32-byte master key, each readable by the
  // owner only.
  const fs::path keyFile = masterKeyPath(app->configDir);
  EXPECT_EQ(fs::file_size(keyFile), 32u);
  EXPECT_EQ(modeOf(keyFile), 0600);
  EXPECT_EQ(modeOf(app->configDir), 0700);
}

TEST_F(SecretStore, DatabaseFileHoldsNeitherSecretNorKey) {
  const std::string secret = "sk-live-7f3a9c2e5b8d1046";
  set("byok.prov_a", secret);
  const std::string key = slurp(masterKeyPath(app->configDir));
  ASSERT_EQ(key.size(), 32u);
  app.reset();  // checkpoint and close
  std::string files;
  // Every regular file in the data folder is concatenated, so plaintext left in the database or in
  // any side file would be found.
  for (const auto& e : fs::directory_iterator(data.path())) {
    if (e.is_regular_file()) files += slurp(e.path());
  }
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files.find(secret), std::string::npos);
  EXPECT_EQ(files.find(key), std::string::npos);
  EXPECT_EQ(files.find("byok.prov_a"), std::string::npos);
}

TEST_F(SecretStore, AnotherMasterKeyFailsCleanly) {
  set("byok.prov_a", "sk-mine");
  app.reset();
  // The same database file under another account: first without a key of
  // its own, then with one.
  test::TempDir otherConfig;
  auto other = test::fileApp(data.path());
  other->configDir = otherConfig.path() / "cfg";
  // With no key file the read fails with the system's missing-file text, and, as in
  // RowFormatAndKeyFile, a read creates nothing.
  std::string e = callError(*other, "secret_get", {{"name", "byok.prov_a"}});
  EXPECT_EQ(e, "DPAPI 解密失败: No such file or directory (os error 2)");
  // Setting any secret creates this account's own key. Reading the first account's row then fails
  // authentication, so the error has the decryption prefix but no system text.
  call(*other, "secret_set", {{"name", "unrelated"}, {"value", "x"}});  // makes its key
  e = callError(*other, "secret_get", {{"name", "byok.prov_a"}});
  EXPECT_EQ(e.rfind("DPAPI 解密失败: ", 0), 0u) << e;
  EXPECT_EQ(e.find("os error"), std::string::npos) << e;
}

TEST_F(SecretStore, DamagedRows) {
  set("s", "value");
  const std::string good = storedValue("s");
  std::string flipped = good;
  // Base64 character 20 carries bits 120 to 125 of the row, inside byte 15, which lies in the
  // nonce (bytes 14 to 37). The row still decodes, but authentication fails.
  flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
  struct Case {
    std::string stored;
    std::string expected;  // a prefix of the error
  };
  // The first four fail base64 decoding: a bad character, short padding, nonzero padding bits and
  // a trailing newline. QUJD (three bytes) and the empty string decode but are shorter than a row,
  // and flipped has a wrong nonce, so these fail as decryption.
  for (const Case& c : {Case{"not base64!", "密文损坏"}, Case{"QQ=", "密文损坏"},
                        Case{"QR==", "密文损坏"}, Case{"QQ==\n", "密文损坏"},
                        Case{"QUJD", "DPAPI 解密失败: "}, Case{"", "DPAPI 解密失败: "},
                        Case{flipped, "DPAPI 解密失败: "}}) {
    SCOPED_TRACE(c.stored);
    overwriteStored("s", c.stored);
    const std::string e = callError(*app, "secret_get", {{"name", "s"}});
    EXPECT_EQ(e.rfind(c.expected, 0), 0u) << e;
  }
}

TEST_F(SecretStore, DecryptedBytesMustBeText) {
  set("s", "seed");  // makes the key
  const std::string key = slurp(masterKeyPath(app->configDir));
  // Builds a row by hand in the store's layout: the header as associated data, a random 24-byte
  // nonce, then XChaCha20-Poly1305 ciphertext and tag under the real master key.
  std::string blob = std::string("\x01\x0c") + "灯芯文坊";
  const size_t ad = blob.size();
  // These two bytes are not valid UTF-8, so decryption succeeds and only the text check can refuse
  // the result.
  const std::string plain = "\xff\xfe";
  blob.resize(ad + 24 + plain.size() + 16);
  auto* p = reinterpret_cast<unsigned char*>(blob.data());
  randombytes_buf(p + ad, 24);
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      p + ad + 24, nullptr, reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
      p, ad, nullptr, p + ad, reinterpret_cast<const unsigned char*>(key.data()));
  // sodium_base64_encoded_len counts the terminating NUL, which pop_back removes before the value
  // is stored.
  std::string b64(sodium_base64_encoded_len(blob.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), p, blob.size(), sodium_base64_VARIANT_ORIGINAL);
  b64.pop_back();
  overwriteStored("s", b64);
  EXPECT_EQ(callError(*app, "secret_get", {{"name", "s"}}), "解密结果不是有效文本");
}

TEST_F(SecretStore, DamagedKeyFileLeavesStoredSecretAlone) {
  set("s", "first");
  const std::string before = storedValue("s");
  std::ofstream(masterKeyPath(app->configDir), std::ios::trunc) << "short";
  // The five-byte file is not a valid key, so setting fails before anything is written and the
  // earlier ciphertext survives. Reading then reports the key file, not a failed authentication.
  EXPECT_EQ(callError(*app, "secret_set", {{"name", "s"}, {"value", "second"}}),
            "DPAPI 加密失败: 主密钥文件无效");
  EXPECT_EQ(storedValue("s"), before);
  EXPECT_EQ(callError(*app, "secret_get", {{"name", "s"}}), "DPAPI 解密失败: 主密钥文件无效");
}

TEST(SecretAccess, PageCannotReadSecretsOrArbitraryFiles) {
  // commandRegistry is queried directly here, so the table must be installed first.
  installCommands();  // the table is read before any App exists
  // All three reading or file commands are LocalOnly, while secret_set stays on Bridge: the page
  // can store a secret but not read one back.
  for (const char* name : {"secret_get", "read_text_file", "save_binary_file"}) {
    const CommandDef* def = commandRegistry().find(name);
    ASSERT_NE(def, nullptr) << name;
    EXPECT_EQ(def->access, Access::LocalOnly) << name;
  }
  EXPECT_EQ(commandRegistry().find("secret_set")->access, Access::Bridge);
}

}  // namespace
}  // namespace qn
