// What a hostile or careless local client cannot do to the bridge: make a
// small request cost a huge answer, or tie up the workers with connections
// that send slowly.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <fstream>
#include <thread>

#include "bridge/bridge_support.h"
#include "crash/quillnest_process.h"
#include "support/wait.h"

namespace qn {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kPageFileBytes = 1u << 20;

std::string manyRanges(int n) {
  std::string v = "bytes=0-";
  for (int i = 1; i < n; ++i) v += ",0-";
  return v;
}

void writePageFile(const fs::path& p) {
  std::string data(kPageFileBytes, 'a');
  for (size_t i = 0; i < data.size(); i += 97) data[i] = static_cast<char>('a' + i % 26);
  std::ofstream(p, std::ios::binary) << data;
}

// A raw loopback connection to the server.
int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool sendText(int fd, const std::string& s) {
  return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

class Limits : public test::BridgeFixture {
 protected:
  void SetUp() override {
    test::BridgeFixture::SetUp();
    writePageFile(dir.path() / "ui" / "assets" / "big.js");
  }
};

TEST_F(Limits, APageFileIsSentWholeUnlessExactlyOneRangeIsAsked) {
  std::ifstream in(dir.path() / "ui" / "assets" / "big.js", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), {});
  const struct {
    const char* name;
    std::string range;
    int status;
    std::string body;
  } cases[] = {
      {"one range", "bytes=10-19", 206, file.substr(10, 10)},
      {"one open range", "bytes=1048570-", 206, file.substr(1048570)},
      {"two ranges", "bytes=0-1,4-5", 200, file},
      {"the same range 64 times", manyRanges(64), 200, file},
      {"256 ranges", manyRanges(256), 200, file},
  };
  for (const auto& c : cases) {
    auto res = client->Get("/assets/big.js", {{"Range", c.range}});
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(res->body.size(), c.body.size()) << c.name;
    EXPECT_TRUE(res->body == c.body) << c.name;
  }
  // Unreadable ranges are refused outright.
  auto bad = client->Get("/assets/big.js", {{"Range", "bytes=x-y"}});
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 416);
  // API answers never come in pieces.
  httplib::Headers h = authed();
  h.emplace("Range", manyRanges(64));
  auto api = client->Post("/api/invoke/app_info", h, "{}", "application/json");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 200);
  EXPECT_TRUE(parseJsonOrDiscard(api->body).is_object()) << api->body.substr(0, 200);
}

TEST_F(Limits, ARequestThatStallsWithinItsHeadersIsCutOff) {
  // One header line every 2 s: the connection is closed long before the
  // third line.
  const int fd = connectTo(server->port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(sendText(fd, "GET / HTTP/1.1\r\nHost: " + host() + "\r\n"));
  const auto started = Clock::now();
  bool closed = false;
  for (int line = 0; line < 3 && !closed; ++line) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) > 0) {
      closed = true;  // the end, or an error answer before it: cut off either way
      break;
    }
    sendText(fd, "X-Slow: " + std::to_string(line) + "\r\n");
  }
  const auto waited = Clock::now() - started;
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_LT(waited, std::chrono::milliseconds(3000));
}

TEST_F(Limits, SixtyFourSlowConnectionsLeaveThePageAnswered) {
  // 64 connections each sending a header line every 500 ms (inside the
  // read time limit, so only the worker arrangement keeps the page alive).
  std::vector<int> slow;
  for (int i = 0; i < 64; ++i) {
    const int fd = connectTo(server->port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendText(fd, "GET / HTTP/1.1\r\nHost: " + host() + "\r\n"));
    slow.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread trickle([&] {
    for (int n = 0; !done; ++n) {
      for (int fd : slow) sendText(fd, "X-Slow-" + std::to_string(n) + ": 1\r\n");
      for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  // The page asks once slow ones hold more workers than a fixed pool has
  // (httplib's own: 8 here); the listen queue (5 deep) lets the rest in
  // over seconds, as the kernel retries their dropped handshakes, while
  // the page is asking.
  EXPECT_TRUE(test::waitFor([&] { return server->connectionsServed() > 8; }, std::chrono::seconds(30)));

  httplib::Client page("127.0.0.1", server->port());
  page.set_keep_alive(true);
  page.set_read_timeout(2, 0);
  page.set_connection_timeout(2, 0);
  std::vector<double> ms;
  const auto until = Clock::now() + std::chrono::seconds(3);
  int failures = 0;
  bool first = true;
  while (Clock::now() < until) {
    const auto t0 = Clock::now();
    auto a = page.Post("/api/invoke/app_info", authed(), "{}", "application/json");
    auto f = page.Get("/assets/app.js");
    // The first call also connects, through a listen queue the slow ones
    // may still fill (a dropped handshake is retried after a second): that
    // wait is the kernel's, not the workers'.
    if (first) {
      first = false;
    } else {
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    if (!a || a->status != 200 || !f || f->status != 200) ++failures;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done = true;
  trickle.join();
  for (int fd : slow) ::close(fd);
  EXPECT_EQ(failures, 0);
  ASSERT_FALSE(ms.empty());
  std::sort(ms.begin(), ms.end());
  std::printf("page round trips under 64 slow connections: %zu, median %.1f ms, max %.1f ms\n",
              ms.size(), ms[ms.size() / 2], ms.back());
  EXPECT_LT(ms.back(), 1000.0);  // never queued behind the slow ones
}

long rssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(LimitsProcess, ManyRangeRequestsLeaveTheProgramsMemoryFlat) {
  const fs::path exe = fs::path(QN_BINARY_DIR) / "quillnest";
  ASSERT_TRUE(fs::exists(exe)) << "build the quillnest target first";
  test::TempDir root;
  fs::create_directories(root.path() / "ui" / "assets");
  std::ofstream(root.path() / "ui" / "index.html") << "<!doctype html><title>灯芯文坊</title>";
  writePageFile(root.path() / "ui" / "assets" / "big.js");
  test::QuillnestProcess program(exe, root.path());
  program.extraEnv.push_back("QUILLNEST_UI_DIR=" + (root.path() / "ui").string());
  ASSERT_TRUE(program.start()) << program.stderrText();

  auto fetch = [&](const std::string& range, size_t& bytes) {
    httplib::Client c("127.0.0.1", program.port());
    c.set_read_timeout(60, 0);
    bytes = 0;
    auto res = c.Get("/assets/big.js", {{"Range", range}},
                     [&](const char*, size_t n) { bytes += n; return true; });
    return res ? res->status : 0;
  };
  size_t bytes = 0;
  ASSERT_EQ(fetch("bytes=0-9", bytes), 206);
  const long before = rssKb(program.pid());
  size_t largest = 0;
  std::vector<std::thread> clients;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        size_t n = 0;
        if (fetch(manyRanges(128), n) != 200) ++bad;
        static std::mutex mu;
        std::lock_guard<std::mutex> lock(mu);
        largest = std::max(largest, n);
      }
    });
  }
  for (auto& c : clients) c.join();
  const long after = rssKb(program.pid());
  std::printf("RSS %ld kB before, %ld kB after 20 requests of 128 ranges; largest answer %zu bytes\n",
              before, after, largest);
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(largest, kPageFileBytes);
  EXPECT_LT(after - before, 32 * 1024);  // four answers in flight at most: a few MB
}

}  // namespace
}  // namespace qn
