// File and link commands on real files and a stand-in link handler found on
// PATH.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "kernel/commands.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;
using test::callError;
using test::callFailure;
namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

bool waitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 500; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class FileCommands : public ::testing::Test {
 protected:
  void SetUp() override { app = test::memoryApp(); }
  test::TempDir dir;
  std::unique_ptr<App> app;
};

TEST_F(FileCommands, SaveWritesExactBytesAndTruncates) {
  const fs::path p = dir.path() / "out.bin";
  Json all = Json::array();
  std::string expected;
  for (int b = 0; b < 256; ++b) all.push_back(b), expected.push_back(static_cast<char>(b));
  EXPECT_EQ(call(*app, "save_binary_file", {{"path", p.string()}, {"bytes", all}}), nullptr);
  EXPECT_EQ(slurp(p), expected);

  call(*app, "save_binary_file", {{"path", p.string()}, {"bytes", Json::array()}});
  EXPECT_TRUE(fs::exists(p));
  EXPECT_EQ(fs::file_size(p), 0u);
}

TEST_F(FileCommands, SaveFailures) {
  const fs::path missing = dir.path() / "no-such-folder" / "out.txt";
  // A folder that is not there is "not found" to the page (it offers to choose another).
  const Error e = callFailure(*app, "save_binary_file", {{"path", missing.string()}, {"bytes", {65}}});
  EXPECT_EQ(e.message, "写入文件失败: No such file or directory (os error 2)");
  EXPECT_EQ(e.kind, ErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(missing.parent_path()));

  const fs::path kept = dir.path() / "kept.txt";
  spit(kept, "original");
  for (const Json& bad : {Json{256}, Json{-1}, Json{1.5}, Json{"a"}, Json{nullptr}}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(callError(*app, "save_binary_file",
                        {{"path", kept.string()}, {"bytes", Json::array({65, bad[0]})}})
                  .rfind("命令 save_binary_file 的参数 bytes", 0),
              0u);
  }
  EXPECT_EQ(slurp(kept), "original");
}

TEST_F(FileCommands, ReadReturnsTextAsStored) {
  const fs::path p = dir.path() / "words.txt";
  const std::string text = "\xEF\xBB\xBF第一行\r\n第二行\n\xF0\x9F\x98\x80";
  spit(p, text);
  EXPECT_EQ(call(*app, "read_text_file", {{"path", p.string()}}), text);
}

TEST_F(FileCommands, ReadRefusesWhatIsNotUtf8) {
  const std::string message = "读取文件失败: stream did not contain valid UTF-8";
  for (const std::string& bytes : {
           std::string("\xD6\xD0\xCE\xC4"),      // "中文" in the legacy GBK code page
           std::string("\xC0\x80"),              // overlong NUL
           std::string("\xE0\x80\xAF"),          // overlong "/"
           std::string("\xED\xA0\x80"),          // surrogate
           std::string("\xF4\x90\x80\x80"),      // above U+10FFFF
           std::string("ok\xE4\xB8"),            // cut short
       }) {
    const fs::path p = dir.path() / "bad.txt";
    spit(p, bytes);
    EXPECT_EQ(callError(*app, "read_text_file", {{"path", p.string()}}), message);
  }
}

TEST_F(FileCommands, ReadFailures) {
  // Only a file (or folder on its path) that does not exist is NotFound.
  const struct {
    fs::path path;
    const char* message;
    ErrorKind kind;
  } cases[] = {
      {dir.path() / "none", "读取文件失败: No such file or directory (os error 2)", ErrorKind::NotFound},
      {dir.path() / "none" / "a.txt", "读取文件失败: No such file or directory (os error 2)", ErrorKind::NotFound},
      {dir.path(), "读取文件失败: Is a directory (os error 21)", ErrorKind::Other},
  };
  for (const auto& c : cases) {
    const Error e = callFailure(*app, "read_text_file", {{"path", c.path.string()}});
    EXPECT_EQ(e.message, c.message) << c.path;
    EXPECT_EQ(e.kind, c.kind) << c.path;
  }
  const fs::path big = dir.path() / "big.txt";
  spit(big, "");
  fs::resize_file(big, (16u << 20) + 1);
  EXPECT_EQ(callError(*app, "read_text_file", {{"path", big.string()}}),
            "读取文件失败: 文件超过 16 MiB，无法读取");
}

// Puts a stand-in xdg-open first on PATH for the test's duration.
class OpenUrl : public FileCommands {
 protected:
  void SetUp() override {
    FileCommands::SetUp();
    const char* old = std::getenv("PATH");
    oldPath = old != nullptr ? old : "";
    bin = dir.path() / "bin";
    fs::create_directories(bin);
  }
  void TearDown() override { setenv("PATH", oldPath.c_str(), 1); }
  // The handler records its arguments, then waits for "go" before it ends.
  void installHandler() {
    const fs::path script = bin / "xdg-open";
    spit(script, "#!/bin/sh\n"
                 "out=\"" + (dir.path() / "args").string() + "\"\n"
                 "printf '%s\\n' \"$#\" \"$1\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n"
                 "i=0; while [ ! -e \"" + (dir.path() / "go").string() +
                 "\" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done\n"
                 ": > \"" + (dir.path() / "done").string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  }
  // Processes whose parent is this one, running or ended and not reaped.
  static int childProcesses() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = slurp(e.path() / "stat");
      const auto close = stat.rfind(')');
      if (close == std::string::npos || close + 4 > stat.size()) continue;
      const long ppid = std::strtol(stat.c_str() + close + 4, nullptr, 10);
      if (ppid == ::getpid()) ++n;
    }
    return n;
  }
  std::string oldPath;
  fs::path bin;
};

TEST_F(OpenUrl, RefusesOtherSchemes) {
  installHandler();
  for (const char* url : {"HTTPS://example.com", "Http://example.com", "ftp://example.com",
                          "file:///etc/passwd", "https:/", "http:", "", " https://example.com",
                          "javascript:alert(1)"}) {
    EXPECT_EQ(callError(*app, "open_url", {{"url", url}}), "仅允许打开 http(s) 链接") << url;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "args"));
}

TEST_F(OpenUrl, HandsTheWholeLinkOverWithoutWaitingAndReapsTheHandler) {
  installHandler();
  const std::string url = "https://example.com/keys?a=1&b=$(id);c d";
  EXPECT_EQ(call(*app, "open_url", {{"url", url}}), nullptr);
  // The command has returned while the handler still waits for "go".
  EXPECT_FALSE(fs::exists(dir.path() / "done"));
  ASSERT_TRUE(waitFor([&] { return fs::exists(dir.path() / "args"); }));
  EXPECT_EQ(slurp(dir.path() / "args"), "1\n" + url + "\n");
  spit(dir.path() / "go", "");
  ASSERT_TRUE(waitFor([&] { return fs::exists(dir.path() / "done"); }));
  // Once it ends nothing is left behind, not even a zombie.
  EXPECT_TRUE(waitFor([] { return childProcesses() == 0; }));

  EXPECT_EQ(call(*app, "open_url", {{"url", "https://"}}), nullptr);
}

// The handler (and the browser it starts, which may outlive us) inherits
// none of our descriptors: a socket and a pipe left inheritable here (as a
// library might leave them) are not among its open files, and the signals
// the server's threads block reach it.
TEST_F(OpenUrl, TheHandlerHoldsNoneOfOurDescriptorsAndTakesSignals) {
  const fs::path script = bin / "xdg-open";
  const fs::path seen = dir.path() / "fds";
  spit(script, "#!/bin/sh\n"
               "{ ls -l /proc/$$/fd; grep SigBlk /proc/$$/status; } > \"" + seen.string() + ".tmp\"\n"
               "mv \"" + seen.string() + ".tmp\" \"" + seen.string() + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &before);

  EXPECT_EQ(call(*app, "open_url", {{"url", "https://example.com"}}), nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(waitFor([&] { return fs::exists(seen); }));
  const std::string listing = slurp(seen);
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("pipe:"), std::string::npos) << listing;
  EXPECT_NE(listing.find("SigBlk:\t0000000000000000"), std::string::npos) << listing;
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  ::close(sock);
}

TEST_F(OpenUrl, MissingHandlerIsReported) {
  setenv("PATH", bin.string().c_str(), 1);  // an empty folder
  EXPECT_EQ(callError(*app, "open_url", {{"url", "https://example.com"}}),
            "打开浏览器失败: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qn
