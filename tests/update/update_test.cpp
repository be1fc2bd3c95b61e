// Updates: version order, minisign verification, and the check and install
// against an update service on loopback.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "kernel/commands.h"
#include "kernel/events.h"
#include "kernel/tasks.h"
#include "support/test_app.h"
#include "update/minisign.h"
#include "update/signer.h"
#include "update/updater.h"
#include "update/version.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using test::call;
using test::callError;
using test::TestSigner;

TEST(UpdateVersion, OrderAndParsing) {
  const struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"0.1.4", "0.1.4", 0},   {"0.1.5", "0.1.4", 1},       {"0.1.10", "0.1.9", 1},
      {"v0.2.0", "0.1.99", 1}, {"1.0.0", "0.99.99", 1},     {"0.2.0-beta.1", "0.2.0", -1},
      {"0.2.0-beta.2", "0.2.0-beta.10", -1}, {"0.2.0-alpha", "0.2.0-beta", -1},
      {"0.2.0-1", "0.2.0-alpha", -1},  {"1.2.0-beta", "1.1.9", 1}, {"0.1.4+linux.5", "0.1.4", 0},
  };
  for (const auto& c : cases) {
    auto a = parseVersion(c.a);
    auto b = parseVersion(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    // Each pair is compared both ways, so the result must flip sign when the operands swap.
    EXPECT_EQ(compareVersions(*a, *b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(compareVersions(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // Rejected here: too few or too many parts, leading zeros, non-numeric parts, empty or invalid
  // pre-release or build parts, and a leading space.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-b@d", " 1.2.3", "1.2.3+"}) {
    EXPECT_FALSE(parseVersion(bad)) << bad;
  }
}

TEST(Minisign, VerifiesOnlyWhatTheKeySigned) {
  TestSigner signer;
  using namespace std::string_literals;
  // The s literal keeps the embedded NUL and the bytes after it; a plain char array would stop at
  // the NUL.
  const std::string data = "新的程序\x00\x01\x02"s + std::string(100000, 'x');
  const std::string comment = "timestamp:1\tfile:quillnest version:0.1.5";
  auto key = parseMinisignKey(signer.publicKeyLine());
  ASSERT_TRUE(key.ok());
  // The key in its three written forms.
  const std::string file = signer.publicKeyFile();
  // Besides the bare key line parsed above, the whole key file and that file base64-encoded as a
  // unit must give the same key.
  for (const std::string& form :
       {file, TestSigner::b64(std::vector<unsigned char>(file.begin(), file.end()))}) {
    auto k = parseMinisignKey(form);
    ASSERT_TRUE(k.ok()) << form;
    EXPECT_EQ(k->publicKey, key->publicKey);
  }
  for (bool prehashed : {true, false}) {
    auto sig = parseMinisignSignature(signer.sign(data, comment, prehashed));
    ASSERT_TRUE(sig.ok());
    auto good = verifyMinisign(*key, *sig, data);
    ASSERT_TRUE(good.ok()) << good.error();
    EXPECT_EQ(*good, comment);

    std::string changed = data;
    // Flipping the low bit of one middle byte is enough to fail verification.
    changed[changed.size() / 2] ^= 1;
    EXPECT_EQ(verifyMinisign(*key, *sig, changed).error(), "更新包签名校验失败");

    auto forgedComment = *sig;
    // Changing only the trusted comment must fail through the global signature.
    forgedComment.trustedComment = "timestamp:1\tfile:quillnest version:9.9.9";
    EXPECT_EQ(verifyMinisign(*key, forgedComment, data).error(), "更新包签名校验失败");
  }

  TestSigner other;
  auto otherSig = parseMinisignSignature(other.sign(data, comment));
  ASSERT_TRUE(otherSig.ok());
  // Another signer has its own random key id, so the mismatch is reported as a wrong key rather
  // than a bad signature.
  EXPECT_EQ(verifyMinisign(*key, *otherSig, data).error(), "更新包的签名密钥与内置公钥不符");
  TestSigner impostor;
  // With the id copied, the key match passes and only the signature check can catch it.
  impostor.copyKeyIdFrom(signer);
  auto impostorSig = parseMinisignSignature(impostor.sign(data, comment));
  EXPECT_EQ(verifyMinisign(*key, *impostorSig, data).error(), "更新包签名校验失败");

  for (const std::string& bad :
       {std::string(""), std::string("untrusted comment: x\nAAAA\ntrusted comment: y\nAAAA\n"),
        signer.sign(data, comment).substr(0, 60)}) {
    // Empty text, a skeleton with four-character lines, and the first 60 characters of a real
    // signature all fail parsing with the same message.
    EXPECT_EQ(parseMinisignSignature(bad).error(), "更新包签名格式无效");
  }
  EXPECT_FALSE(parseMinisignKey("RWQ=").ok());
}

// An update service on loopback: the manifest and the package.
class UpdateService : public ::testing::Test {
 protected:
  // Replaces the process-wide update trust with this test's key and a fresh 0755 target in the
  // temp folder, saving the old trust so TearDown can restore it.
  void SetUp() override {
    savedTrust = updateTrust();
    updateTrust().publicKey = signer.publicKeyLine();
    updateTrust().target = dir.path() / "bin" / "quillnest";
    fs::create_directories(dir.path() / "bin");
    std::ofstream(updateTrust().target) << "旧程序";
    fs::permissions(updateTrust().target, fs::perms(0755));

    app = test::fileApp(dir.path());
    server.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
      // Handlers run on the server thread, so the shared fields are read under mu.
      std::lock_guard<std::mutex> lock(mu);
      res.status = manifestStatus;
      res.set_content(manifest, "application/json");
    });
    server.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mu);
      if (!slow) {
        res.set_content(package, "application/octet-stream");
        return;
      }
      // In slow mode the package is ignored: one byte goes out every 20 ms until stopping is set
      // or the write fails, so the download never finishes by itself.
      res.set_chunked_content_provider("application/octet-stream",
                                       [this](size_t, httplib::DataSink& sink) {
                                         std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         return !stopping && sink.write("x", 1);
                                       });
    });
    // Binding first yields a free loopback port for base; the loop below waits until the server is
    // running before any request.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    base = "http://127.0.0.1:" + std::to_string(port);
    call(*app, "kv_set", {{"key", "update_base_url"}, {"value", base + "/"}});
  }
  void TearDown() override {
    // stopping is set first so a slow chunk provider returns false, the app goes before the server
    // stops, and the saved trust is put back last.
    stopping = true;
    app.reset();
    server.stop();
    thread.join();
    updateTrust() = savedTrust;
  }

  // Serves version with a package and its signature (over signedBytes).
  void offer(const std::string& version, const std::string& bytes, const std::string& signature,
             const std::string& url = "") {
    // The lock is taken because the server thread reads package and manifest.
    std::lock_guard<std::mutex> lock(mu);
    package = bytes;
    // Only a linux-x86_64 entry is listed, and the url defaults to this server's /pkg.
    manifest = dumpJson(Json{
        {"version", version},
        {"notes", "修复了若干问题"},
        {"pub_date", "2026-01-01T00:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", url.empty() ? base + "/pkg" : url}, {"signature", signature}}}}}});
  }

  std::string targetContent() {
    std::ifstream in(updateTrust().target, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    // Any file in bin other than the target counts as a leftover, such as a partly written
    // download.
    for (const auto& e : fs::directory_iterator(dir.path() / "bin")) {
      if (e.path().filename() != "quillnest") out.push_back(e.path().filename());
    }
    return out;
  }
  Json runDownload() {
    const Json started = call(*app, "start_update_download");
    // Blocks until the download task ends and returns its final record.
    return tasksOf(*app).waitFor(started["id"]);
  }

  test::TempDir dir;
  TestSigner signer;
  UpdateTrust savedTrust;
  std::unique_ptr<App> app;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string base;
  std::mutex mu;
  std::string manifest = "{}";
  int manifestStatus = 200;
  std::string package;
  bool slow = false;
  std::atomic<bool> stopping{false};
};

TEST_F(UpdateService, CheckOffersOnlyNewerVersions) {
  const std::string pkg = "新程序";
  offer("0.1.5", pkg, signer.sign(pkg, "version:0.1.5"));
  // currentVersion comes from the running program, here 0.1.4.
  EXPECT_EQ(call(*app, "check_update"), (Json{{"status", "available"},
                                              {"version", "0.1.5"},
                                              {"currentVersion", "0.1.4"},
                                              {"notes", "修复了若干问题"}}));
  // A "v" before the version is accepted and never shown twice.
  offer("v0.1.5", pkg, signer.sign(pkg, "version:0.1.5"));
  EXPECT_EQ(call(*app, "check_update")["version"], "0.1.5");
  // A newer pre-release is offered (0.1.4 < 0.1.5-beta.1).
  offer("0.1.5-beta.1", pkg, signer.sign(pkg, "version:0.1.5-beta.1"));
  EXPECT_EQ(call(*app, "check_update")["version"], "0.1.5-beta.1");
  // Equal, older, an older pre-release of the same version, and a v-prefixed equal version all
  // count as latest.
  for (const char* v : {"0.1.4", "0.1.3", "0.1.4-rc.1", "0.0.9", "v0.1.4"}) {
    offer(v, pkg, signer.sign(pkg, std::string("version:") + v));
    EXPECT_EQ(call(*app, "check_update"), (Json{{"status", "latest"}, {"version", "0.1.4"}})) << v;
    // Downloading when nothing newer exists fails the task with a message instead of installing.
    const Json end = runDownload();
    EXPECT_EQ(end["status"], "failed") << v;
    EXPECT_EQ(end["error"], "当前已是最新版本") << v;
  }
  // The running version or an older one, whatever platforms the manifest
  // lists (none for this one), is "latest"; only a newer version needs a
  // package for this platform.
  for (const char* v : {"0.1.4", "0.1.2"}) {
    {
      std::lock_guard<std::mutex> lock(mu);
      manifest = std::string(R"({"version":")") + v + R"(","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})";
    }
    EXPECT_EQ(call(*app, "check_update"), (Json{{"status", "latest"}, {"version", "0.1.4"}})) << v;
  }
  // None of the checks above touched the program file.
  EXPECT_EQ(targetContent(), "旧程序");
}

TEST_F(UpdateService, CheckFailuresAreClearMessages) {
  {
    std::lock_guard<std::mutex> lock(mu);
    manifest = "{not json";
  }
  // Three failures in turn: an unparsable manifest, no entry for this platform, and an HTTP error;
  // manifestStatus stays 500 for the rest of this test.
  EXPECT_EQ(callError(*app, "check_update"), "更新清单格式无效，请稍后再试");
  {
    std::lock_guard<std::mutex> lock(mu);
    manifest = R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x","signature":"s"}}})";
  }
  EXPECT_EQ(callError(*app, "check_update"), "更新清单中没有适用于本平台的安装包");
  {
    std::lock_guard<std::mutex> lock(mu);
    manifestStatus = 500;
  }
  EXPECT_EQ(callError(*app, "check_update"), "更新服务返回错误（HTTP 500），请稍后再试");

  call(*app, "kv_set", {{"key", "update_base_url"}, {"value", "http://updates.example.com"}});
  // A plain http address that is not this loopback server is refused before any request.
  EXPECT_EQ(callError(*app, "check_update"), "更新地址必须使用 HTTPS: http://updates.example.com");
  // Offline: a Chinese account and what to do, libcurl's text only as the
  // detail in brackets.
  call(*app, "kv_set", {{"key", "update_base_url"}, {"value", "http://127.0.0.1:1"}});
  // Nothing is expected to listen on loopback port 1, so the refused-connection wording is
  // checked, with libcurl's text between the brackets.
  const std::string refused = callError(*app, "check_update");
  EXPECT_EQ(refused.rfind("无法连接更新服务：服务器无法到达或拒绝连接（", 0), 0u) << refused;
  EXPECT_TRUE(refused.ends_with("）。请检查网络连接和代理设置后重试")) << refused;
  // The .invalid top-level domain never resolves.
  call(*app, "kv_set", {{"key", "update_base_url"}, {"value", "https://updates.quillnest.invalid"}});
  const std::string unknown = callError(*app, "check_update");
  EXPECT_EQ(unknown.rfind("无法连接更新服务：", 0), 0u) << unknown;
  EXPECT_TRUE(unknown.ends_with("。请检查网络连接和代理设置后重试")) << unknown;
  // A proxy changes the error libcurl reports, so the exact text is checked only when no proxy is
  // set.
  if (std::getenv("https_proxy") == nullptr && std::getenv("HTTPS_PROXY") == nullptr) {
    EXPECT_EQ(unknown, "无法连接更新服务：找不到该服务器，域名无法解析（Could not resolve host: "
                       "updates.quillnest.invalid）。请检查网络连接和代理设置后重试");
  }
}

TEST_F(UpdateService, AVerifiedPackageReplacesTheProgram) {
  std::string pkg(300000, '\0');
  // Each byte is i*31 cut to a char; 31 is odd, so every byte value, NUL included, occurs, which
  // tests that download and install are binary-safe.
  for (size_t i = 0; i < pkg.size(); ++i) pkg[i] = static_cast<char>(i * 31);
  offer("0.1.5", pkg, signer.sign(pkg, "timestamp:1700000000\tfile:quillnest version:0.1.5"));
  auto sub = eventsOf(*app).subscribe();
  const Json end = runDownload();
  ASSERT_EQ(end["status"], "done") << end.dump();
  EXPECT_EQ(end["result"], (Json{{"version", "0.1.5"}, {"installed", true}}));
  EXPECT_EQ(targetContent(), pkg);
  // The replaced program keeps its 0755 mode.
  EXPECT_EQ(fs::status(updateTrust().target).permissions(), fs::perms(0755));
  EXPECT_TRUE(leftovers().empty());

  Json lastProgress;
  for (const auto& e : sub->drain()) {
    if (e.type == "update_progress") lastProgress = parseJsonOrDiscard(e.data);
  }
  eventsOf(*app).unsubscribe(sub);
  // The last progress event reports the full size as both downloaded and total.
  EXPECT_EQ(lastProgress, (Json{{"downloaded", pkg.size()}, {"total", pkg.size()}}));
}

TEST_F(UpdateService, APackageThatFailsACheckIsNeverInstalled) {
  const std::string pkg = "新程序的内容";
  TestSigner other;
  TestSigner impostor;
  impostor.copyKeyIdFrom(signer);
  const struct {
    const char* name;
    std::string served;
    std::string signature;
    std::string url;
    const char* error;
  } cases[] = {
      {"changed in transit", pkg + "!", signer.sign(pkg, "version:0.1.5"), "",
       "更新包签名校验失败，已拒绝安装"},
      {"another key", pkg, other.sign(pkg, "version:0.1.5"), "", "更新包的签名密钥与内置公钥不符"},
      {"another key, copied key id", pkg, impostor.sign(pkg, "version:0.1.5"), "",
       "更新包签名校验失败，已拒绝安装"},
      {"an old signed package", pkg, signer.sign(pkg, "version:0.1.3"), "",
       "更新包版本与清单不符，已拒绝安装"},
      {"no signature", pkg, "", "", "更新包签名格式无效"},
      {"plain http elsewhere", pkg, signer.sign(pkg, "version:0.1.5"), "http://downloads.example.com/pkg",
       "更新地址必须使用 HTTPS: http://downloads.example.com/pkg"},
  };
  // Every case shares one fixture, so each failure must leave the target and the bin folder as
  // they were; the old-package case signs version 0.1.3 while the manifest offers 0.1.5.
  for (const auto& c : cases) {
    offer("0.1.5", c.served, c.signature, c.url);
    const Json end = runDownload();
    EXPECT_EQ(end["status"], "failed") << c.name;
    EXPECT_EQ(end["error"], c.error) << c.name;
    EXPECT_EQ(targetContent(), "旧程序") << c.name;
    EXPECT_TRUE(leftovers().empty()) << c.name;
  }
}

TEST_F(UpdateService, ACancelledDownloadLeavesNothingBehind) {
  slow = true;
  // The package and signature are never used: slow mode streams filler, and the task is cancelled
  // before any verification.
  offer("0.1.5", "", signer.sign("whatever", "version:0.1.5"));
  auto sub = eventsOf(*app).subscribe();
  const Json started = call(*app, "start_update_download");
  // While the first download runs, a second one is refused.
  EXPECT_EQ(callError(*app, "start_update_download"), "已有任务正在进行");  // one install at a time
  // Cancelled mid-stream: once the first bytes are reported written.
  bool downloading = false;
  // Waits for a progress event with downloaded above zero, so the cancel lands during streaming;
  // each wait for an event is limited to 10 seconds.
  while (!downloading) {
    auto e = sub->next(std::chrono::seconds(10));
    ASSERT_TRUE(e) << "no progress before the time-out";
    downloading = e->type == "update_progress" && parseJsonOrDiscard(e->data)["downloaded"].get<uint64_t>() > 0;
  }
  // The task is cancelled by its kind rather than its id.
  call(*app, "cancel_task", {{"kind", "update_download"}});
  const Json end = tasksOf(*app).waitFor(started["id"]);
  EXPECT_EQ(end["status"], "cancelled");
  EXPECT_EQ(end["error"], "已取消");
  EXPECT_EQ(targetContent(), "旧程序");
  EXPECT_TRUE(leftovers().empty());
}

TEST(UpdateRestart, OnlyAServingProgramRestarts) {
  auto app = test::memoryApp();
  // An app from memoryApp is not running in interface mode, so the restart is refused.
  EXPECT_EQ(callError(*app, "restart_app"), "只有在界面模式下才能重启");
}

}  // namespace
}  // namespace qn
