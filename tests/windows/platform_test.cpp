// The Windows platform layer against the real system calls (run under
// Wine on the build machine): the secret store on DPAPI, the proxy from the
// registry, the data directory under a user folder named in Chinese, one
// serving instance per data directory, the update's rename-aside, and the
// link opener's refusal of other schemes.
#include <gtest/gtest.h>
#include <windows.h>
#include <dpapi.h>
#include <shlobj.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "book/gb18030.h"
#include "common/base64.h"
#include "host/instance.h"
#include "host/proxy_source.h"
#include "host/startup.h"
#include "platform/win/win_text.h"
#include "services/secret_store.h"
#include "services/services.h"
#include "support/test_app.h"
#include "update/install.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::callError;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// ---- secret store (DPAPI) ----

class DpapiSecrets : public ::testing::Test {
 protected:
  void SetUp() override { app = test::fileApp(data.path()); }
  std::string stored(const std::string& name) {
    auto r = queryScalar(*app->db, "SELECT value FROM app_settings WHERE key = ?1",
                         {secretStorageKey(name)});
    return r.ok() && std::holds_alternative<std::string>(*r) ? std::get<std::string>(*r) : "";
  }
  void overwrite(const std::string& name, const std::string& value) {
    ASSERT_TRUE(run(*app->db, "UPDATE app_settings SET value = ?2 WHERE key = ?1",
                    {secretStorageKey(name), value})
                    .ok());
  }
  test::TempDir data;
  std::unique_ptr<App> app;
};

TEST_F(DpapiSecrets, RoundTripsEmptyAndNonAsciiValues) {
  for (const std::string value : {"sk-第一把钥匙", "", "sk-second"}) {
    call(*app, "secret_set", {{"name", "byok.prov_a"}, {"value", value}});
    EXPECT_EQ(call(*app, "secret_get", {{"name", "byok.prov_a"}}), value);
  }
  EXPECT_EQ(call(*app, "secret_get", {{"name", "BYOK.prov_a"}}), nullptr);
  call(*app, "secret_delete", {{"name", "byok.prov_a"}});
  EXPECT_EQ(call(*app, "secret_get", {{"name", "byok.prov_a"}}), nullptr);
}

// The row is DPAPI's own blob: another program of the same user (an
// earlier installation) reads it with CryptUnprotectData, and sees the
// product name as its description.
TEST_F(DpapiSecrets, TheRowIsAPlainDpapiBlobDescribedWithTheProductName) {
  call(*app, "secret_set", {{"name", "byok.x"}, {"value", "sk-明文"}});
  std::string blob;
  ASSERT_TRUE(fromBase64(stored("byok.x"), blob));
  EXPECT_EQ(blob.find("sk-"), std::string::npos);
  DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
  DATA_BLOB out{};
  wchar_t* description = nullptr;
  ASSERT_TRUE(CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.pbData), out.cbData), "sk-明文");
  EXPECT_EQ(win::narrow(description), "灯芯文坊");
  LocalFree(out.pbData);
  LocalFree(description);

  // And a blob made elsewhere by DPAPI under this user is read back.
  std::string plain = "sk-旧版";
  const std::wstring desc = L"灯芯文坊";
  DATA_BLOB p{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(plain.data())};
  DATA_BLOB sealed{};
  ASSERT_TRUE(CryptProtectData(&p, desc.c_str(), nullptr, nullptr, nullptr, 0, &sealed));
  overwrite("byok.x", toBase64(std::string(reinterpret_cast<char*>(sealed.pbData), sealed.cbData)));
  LocalFree(sealed.pbData);
  EXPECT_EQ(call(*app, "secret_get", {{"name", "byok.x"}}), "sk-旧版");
}

TEST_F(DpapiSecrets, DamagedRowsFailWithTheirTexts) {
  call(*app, "secret_set", {{"name", "k"}, {"value", "v"}});
  overwrite("k", "not base64!");
  EXPECT_EQ(callError(*app, "secret_get", {{"name", "k"}}), "密文损坏");

  // Valid Base64 of bytes that are no DPAPI blob: DPAPI's own reason.
  overwrite("k", toBase64("definitely not a protected blob"));
  const std::string e = callError(*app, "secret_get", {{"name", "k"}});
  EXPECT_EQ(e.rfind("DPAPI 解密失败: ", 0), 0u) << e;
  EXPECT_NE(e.find(" (os error "), std::string::npos) << e;
  EXPECT_EQ(e.back(), ')') << e;

  // Valid DPAPI bytes that are not UTF-8.
  std::string bad = "\xff\xfe\xfd";
  DATA_BLOB p{static_cast<DWORD>(bad.size()), reinterpret_cast<BYTE*>(bad.data())};
  DATA_BLOB sealed{};
  ASSERT_TRUE(CryptProtectData(&p, L"灯芯文坊", nullptr, nullptr, nullptr, 0, &sealed));
  overwrite("k", toBase64(std::string(reinterpret_cast<char*>(sealed.pbData), sealed.cbData)));
  LocalFree(sealed.pbData);
  EXPECT_EQ(callError(*app, "secret_get", {{"name", "k"}}), "解密结果不是有效文本");
}

TEST(WinErrorText, IsTheSystemMessageAndTheCode) {
  const std::string t = win::errorText(ERROR_ACCESS_DENIED);
  EXPECT_GT(t.size(), std::string(" (os error 5)").size());
  EXPECT_EQ(t.substr(t.size() - 13), " (os error 5)") << t;
  EXPECT_EQ(t.find('\n'), std::string::npos);
}

// ---- proxy from the registry ----

// Sets the current user's Internet Settings for one test and puts the
// earlier values back afterwards.
class RegistryProxy : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  struct Saved {
    DWORD type = 0;
    std::vector<BYTE> bytes;
  };
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer"}) saved.push_back(save(name));
  }
  void TearDown() override {
    const wchar_t* names[] = {L"ProxyEnable", L"ProxyServer"};
    for (size_t i = 0; i < 2; ++i) {
      if (saved[i]) {
        RegSetValueExW(key, names[i], 0, saved[i]->type, saved[i]->bytes.data(),
                       static_cast<DWORD>(saved[i]->bytes.size()));
      } else {
        RegDeleteValueW(key, names[i]);
      }
    }
    RegCloseKey(key);
  }
  std::optional<Saved> save(const wchar_t* name) {
    Saved s;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &s.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    s.bytes.resize(size);
    RegQueryValueExW(key, name, nullptr, &s.type, s.bytes.data(), &size);
    return s;
  }
  void setDword(DWORD type, const BYTE (&b)[4]) {
    ASSERT_EQ(RegSetValueExW(key, L"ProxyEnable", 0, type, b, 4), ERROR_SUCCESS);
  }
  void setServer(const std::wstring& text) {
    ASSERT_EQ(RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  HKEY key = nullptr;
  std::vector<std::optional<Saved>> saved;
};

TEST_F(RegistryProxy, ReadsEnableAndServerFromTheCurrentUser) {
  const BYTE one[4] = {1, 0, 0, 0}, oneBig[4] = {0, 0, 0, 1}, zero[4] = {0, 0, 0, 0};
  setDword(REG_DWORD, one);
  setServer(L"  127.0.0.1:7890 ");
  EXPECT_EQ(systemProxy(), "http://127.0.0.1:7890");
  setServer(L"http=127.0.0.1:7890;https=127.0.0.1:7891;ftp=127.0.0.1:21");
  EXPECT_EQ(systemProxy(), "http://127.0.0.1:7891");
  setDword(REG_DWORD_BIG_ENDIAN, oneBig);
  EXPECT_EQ(systemProxy(), "http://127.0.0.1:7891");
  setDword(REG_DWORD, zero);
  EXPECT_EQ(systemProxy(), std::nullopt);
  // Another type or size for ProxyEnable counts as missing.
  ASSERT_EQ(RegSetValueExW(key, L"ProxyEnable", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"), 4),
            ERROR_SUCCESS);
  EXPECT_EQ(systemProxy(), std::nullopt);
  const BYTE eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(RegSetValueExW(key, L"ProxyEnable", 0, REG_QWORD, eight, 8), ERROR_SUCCESS);
  EXPECT_EQ(systemProxy(), std::nullopt);
  // A server that is missing or not a string sets nothing.
  setDword(REG_DWORD, one);
  RegDeleteValueW(key, L"ProxyServer");
  EXPECT_EQ(systemProxy(), std::nullopt);
  const BYTE bin[4] = {'a', 'b', 'c', 0};
  ASSERT_EQ(RegSetValueExW(key, L"ProxyServer", 0, REG_BINARY, bin, 4), ERROR_SUCCESS);
  EXPECT_EQ(systemProxy(), std::nullopt);
}

TEST_F(RegistryProxy, AppliesOnlyToUnsetVariables) {
  const BYTE one[4] = {1, 0, 0, 0};
  setDword(REG_DWORD, one);
  setServer(L"127.0.0.1:8080");
  _putenv_s("HTTPS_PROXY", "http://kept:1");
  _putenv_s("HTTP_PROXY", "");
  applySystemProxy();
  EXPECT_STREQ(std::getenv("HTTPS_PROXY"), "http://kept:1");
  EXPECT_STREQ(std::getenv("HTTP_PROXY"), "http://127.0.0.1:8080");
  _putenv_s("HTTPS_PROXY", "");
  _putenv_s("HTTP_PROXY", "");
}

// ---- data directory under a user folder named in Chinese ----

// Points the roaming application-data folder at a folder under "张三" for
// one test (as a user named so has it: the user's shell folder setting in
// the registry), and back afterwards.
class ChineseProfile : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kShellFolders =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  void SetUp() override {
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, KEY_READ | KEY_WRITE, &key), ERROR_SUCCESS);
    DWORD size = sizeof earlier;
    hadEarlier = RegQueryValueExW(key, L"AppData", nullptr, &earlierType, reinterpret_cast<BYTE*>(earlier),
                                  &size) == ERROR_SUCCESS;
    earlierSize = size;
    roaming = root.path() / L"张三" / L"AppData" / L"Roaming";
    fs::create_directories(roaming);
    const std::wstring value = roaming.wstring();
    ASSERT_EQ(RegSetValueExW(key, L"AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    _putenv_s("QUILLNEST_DATA_DIR", "");
  }
  void TearDown() override {
    if (hadEarlier) {
      RegSetValueExW(key, L"AppData", 0, earlierType, reinterpret_cast<const BYTE*>(earlier), earlierSize);
    } else {
      RegDeleteValueW(key, L"AppData");
    }
    RegCloseKey(key);
  }
  test::TempDir root;
  fs::path roaming;
  HKEY key = nullptr;
  wchar_t earlier[2048] = {};
  DWORD earlierType = 0, earlierSize = 0;
  bool hadEarlier = false;
};

TEST_F(ChineseProfile, DataLivesUnderAppDataAndTheEarlierProductsFolderIsTakenOver) {
  auto dir = resolveDataDir();
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, roaming / L"com.quillnest.app");

  // The earlier product's folder beside it becomes the data directory.
  const fs::path legacy = roaming / L"com.plotmill.app";
  fs::create_directories(legacy / L"backups");
  spit(legacy / L"backups" / L"旧备份.db", "old backup");
  auto prepared = prepareDataDir();
  ASSERT_TRUE(prepared.ok()) << prepared.error();
  EXPECT_FALSE(fs::exists(legacy));
  EXPECT_EQ(slurp(*dir / L"backups" / L"plotmill-backups" / L"旧备份.db"), "old backup");

  // The database opens there and keeps what is written.
  auto db = openDatabase(*dir);
  ASSERT_TRUE(db.ok()) << db.error();
  auto app = std::make_unique<App>();
  app->db = std::move(*db);
  app->dataDir = *dir;
  const Json book = call(*app, "create_project", {{"title", "张三的书"}});
  const Json projects = call(*app, "list_projects");
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(projects[0].value("title", ""), "张三的书");
  EXPECT_TRUE(fs::exists(*dir / L"quillnest.db"));
}

// ---- one serving instance per data directory ----

TEST(SingleInstance, ASecondClaimFindsTheRunningRecord) {
  test::TempDir dir;
  auto first = claimInstance(dir.path(), false, std::chrono::milliseconds(0));
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_NE(first->lock, nullptr);
  ASSERT_TRUE(first->lock->publish(41234, std::string(64, 'a'), "local").ok());

  // A second launch (and a command line call) gets the record, not a lock.
  for (bool shared : {false, true}) {
    auto second = claimInstance(dir.path(), shared, std::chrono::milliseconds(200));
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second->lock, nullptr);
    EXPECT_EQ(second->running.port, 41234);
    EXPECT_EQ(second->running.localToken, "local");
  }
  // The record cannot be deleted from under the running one.
  EXPECT_FALSE(DeleteFileW((dir.path() / kLockFileName).c_str()));

  first->lock.reset();
  auto third = claimInstance(dir.path(), false, std::chrono::milliseconds(0));
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_NE(third->lock, nullptr);
  // Command line calls share the directory with each other, never with a server.
  third->lock.reset();
  auto a = InstanceLock::tryAcquireShared(dir.path());
  auto b = InstanceLock::tryAcquireShared(dir.path());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, nullptr);
  EXPECT_NE(*b, nullptr);
  auto server = InstanceLock::tryAcquire(dir.path());
  ASSERT_TRUE(server.ok());
  EXPECT_EQ(*server, nullptr);
}

// ---- update install ----

TEST(UpdateInstall, TheRunningProgramIsRenamedAsideAndTheNewOnePutInPlace) {
  EXPECT_STREQ(updatePlatform(), "windows-x86_64");
  test::TempDir dir;
  const fs::path target = dir.path() / L"灯芯文坊.exe";
  spit(target, "old program");
  // Held open as a running program's file is (it may be renamed, not replaced).
  HANDLE running = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(running, INVALID_HANDLE_VALUE);
  {
    auto staged = StagedFile::create(dir.path());
    ASSERT_TRUE(staged.ok()) << staged.error();
    const std::string body = "new program";
    ASSERT_EQ(_write(staged->fd(), body.data(), static_cast<unsigned>(body.size())), static_cast<int>(body.size()));
    auto s = staged->commit(target);
    ASSERT_TRUE(s.ok()) << s.error();
  }
  CloseHandle(running);
  EXPECT_EQ(slurp(target), "new program");
  EXPECT_EQ(slurp(target.wstring() + L".old"), "old program");
  // Nothing staged is left behind.
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
}

// ---- GB18030 text (Windows' converter) ----

TEST(Gb18030, ConvertsOneTwoAndFourByteCharactersAndFindsTheFirstBadByte) {
  // Windows has had code page 54936 since XP; Wine (8.0) has not.
  if (!IsValidCodePage(54936)) GTEST_SKIP() << "no GB18030 code page on this system";
  struct Case {
    std::string bytes, text;
    size_t bad;
  };
  const size_t none = std::string_view::npos;
  for (const Case& c : std::vector<Case>{
           {"abc", "abc", none},
           {"\xD6\xD0\xCE\xC4", "中文", none},
           {"\x81\x30\x81\x30x", "\xC2\x80x", none},
           {"\xD6\xD0\xFF\xCE\xC4", "中", 2},
           {"\xD6\xD0\xCE", "中", 2},  // cut off inside a character
       }) {
    const auto r = book::gb18030ToUtf8(c.bytes);
    EXPECT_EQ(r.badOffset, c.bad) << c.text;
    EXPECT_EQ(r.text, c.text);
  }
}

// ---- links ----

TEST(OpenLink, OnlyWebLinksReachTheShell) {
  for (const char* url : {"file:///C:/Windows/notepad.exe", "C:\\Windows\\notepad.exe", "mailto:a@b.c",
                          "javascript:alert(1)", " https://x"}) {
    auto s = openWebLink(url);
    ASSERT_FALSE(s.ok()) << url;
    EXPECT_EQ(s.error(), "仅允许打开 http(s) 链接");
  }
}

}  // namespace
}  // namespace qn
