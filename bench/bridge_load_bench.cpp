// Load on the bridge: a real quillnest on the large book, 4 concurrent
// clients making 10,000 mixed calls each (chapter reads, list reads,
// settings, chapter writes, session claims) while one page holds the event
// stream open.
//
// Checked: no call fails, and the stream delivers every `session` event
// the claims caused, each once, in each client's order. Reported: median
// and 99th-percentile latency by kind, calls per second, and the server's
// resident memory at the start, once a tenth of the calls are done (the
// database cache is warm by then), at its highest and at the end.
//
//   bridge_load_bench [calls per client] [path to quillnest]
// Exit status 1 when a call failed or an event was lost.
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/migrations.h"
#include "bench_support.h"
#include "large_book.h"

extern char** environ;

using namespace qn;
using qn::bench::Clock;
using qn::bench::msSince;
namespace fs = std::filesystem;

namespace {

constexpr int kClients = 4;

using bench::rssKb;

struct Server {
  pid_t pid = -1;
  int port = 0;
  std::string token;
};

// Adds QUILLNEST_CONFIG_DIR=<dataDir>/config, inside the folder removed at the end. It then waits
// up to 30 s for the first printed line and closes the pipe, leaving later output unread.
Server launch(const fs::path& program, const fs::path& dataDir) {
  const bench::Launched l =
      bench::launchQuillnest(program, dataDir, {"QUILLNEST_CONFIG_DIR=" + (dataDir / "config").string()});
  Server s;
  s.pid = l.pid;
  const std::string line = bench::readLine(l.out, 30000);
  ::close(l.out);
  const auto at = line.find("/#token=");
  if (at == std::string::npos) {
    std::fprintf(stderr, "quillnest printed no URL\n");
    std::exit(1);
  }
  s.port = std::stoi(line.substr(17, at - 17));
  s.token = line.substr(at + 8);
  return s;
}

// The stream of one page: every `session` event's id, in arrival order.
class EventListener {
 public:
  // The thread holds one GET on /api/events, with the token in the query string, until the
  // destructor stops it. The 120 s read timeout lets the stream sit idle between events.
  EventListener(int port, const std::string& token) : client_("127.0.0.1", port) {
    client_.set_read_timeout(120, 0);
    thread_ = std::thread([this, token] {
      std::string buf;
      client_.Get("/api/events?token=" + token, [&](const char* d, size_t n) {
        buf.append(d, n);
        // Chunks are appended and each complete block, ended by a blank line, is consumed. A block
        // split across chunks stays in buf until its blank line arrives.
        for (size_t end; (end = buf.find("\n\n")) != std::string::npos; buf.erase(0, end + 2)) {
          const std::string block = buf.substr(0, end);
          // Only blocks that begin with the session event line count; every other block is
          // skipped. A missing sessionId is recorded as an empty string.
          if (block.rfind("event: session\n", 0) != 0) continue;
          const Json j = parseJsonOrDiscard(block.substr(block.find("data: ") + 6));
          // The lock guards sessions_ against sessions(), which the main thread calls while this
          // thread appends.
          std::lock_guard<std::mutex> lock(mu_);
          sessions_.push_back(j.value("sessionId", ""));
        }
        // Returning false ends the download, but only when a chunk arrives; the destructor's
        // client_.stop() covers a stream that has gone quiet.
        return !stop_;
      });
    });
  }
  // Order matters: the flag first, then stopping the client to break a blocked read, then the
  // join.
  ~EventListener() {
    stop_ = true;
    client_.stop();
    thread_.join();
  }
  std::vector<std::string> sessions() {
    std::lock_guard<std::mutex> lock(mu_);
    return sessions_;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> sessions_;
};

enum Kind { GetChapter, ListRead, Setting, WriteChapter, Claim, kKinds };
const char* kKindNames[] = {"get_chapter", "list reads", "kv_get/kv_set", "update_chapter",
                            "claim_session"};

// One per client thread, written only by it. It holds latencies per kind, a failure count with the
// first failure's text, and claimed session ids in the order they were sent.
struct ClientResult {
  std::vector<double> ms[kKinds];
  int failures = 0;
  std::string firstFailure;
  std::vector<std::string> claimed;
};

// Counts finished calls across all clients, failed ones included; the RSS sampler reads it to find
// the warm point.
std::atomic<int> callsDone{0};

void runClient(int id, int calls, const Server& s, const bench::LargeBook& book, ClientResult& out) {
  httplib::Client c("127.0.0.1", s.port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  c.set_read_timeout(60, 0);
  const httplib::Headers auth{{"X-Quillnest-Token", s.token}};
  // Seed 1000 + id repeats each client's call sequence from run to run and differs between
  // clients.
  std::mt19937 rng(1000 + id);
  for (int n = 0; n < calls; ++n) {
    // The roll sets the mix: 0–39 get_chapter (40%), 40–49 a list read (10%), 50–64 a setting
    // (15%), 65–94 a 3,000-字 write (30%), 95–99 a claim (5%). A chapter is drawn on every call,
    // whether it is used or not.
    const int roll = static_cast<int>(rng() % 100);
    const std::string& chapter = book.chapterIds[rng() % book.chapterIds.size()];
    Kind kind;
    std::string command;
    Json args;
    if (roll < 40) {
      kind = GetChapter;
      command = "get_chapter";
      args = {{"id", chapter}};
    } else if (roll < 50) {
      kind = ListRead;
      const int which = static_cast<int>(rng() % 3);
      command = which == 0 ? "list_snapshots" : which == 1 ? "list_volumes" : "list_foreshadowings";
      args = which == 0 ? Json{{"chapterId", chapter}} : Json{{"projectId", book.projectId}};
    } else if (roll < 65) {
      kind = Setting;
      // Each client has its own 20 keys, for example "load.2.7", so clients never touch each
      // other's keys.
      const std::string key = "load." + std::to_string(id) + "." + std::to_string(rng() % 20);
      if (rng() % 2 == 0) {
        command = "kv_get";
        args = {{"key", key}};
      } else {
        command = "kv_set";
        args = {{"key", key}, {"value", std::to_string(n)}};
      }
    } else if (roll < 95) {
      kind = WriteChapter;
      command = "update_chapter";
      args = {{"chapter", {{"id", chapter}, {"content", bench::chineseText(rng, 3000)}}}};
    } else {
      kind = Claim;
      command = "claim_session";
      // The id, unique per client and call, is recorded before the call is made, so a claim that
      // fails still counts as an expected event.
      out.claimed.push_back("client" + std::to_string(id) + "-" + std::to_string(n));
      args = {{"sessionId", out.claimed.back()}};
    }
    const std::string body = dumpJson(args);
    const auto t = Clock::now();
    auto res = c.Post(("/api/invoke/" + command).c_str(), auth, body, "application/json");
    out.ms[kind].push_back(msSince(t));
    ++callsDone;
    if (!res || res->status != 200) {
      // Every failure is counted; only the first one's text is kept.
      if (out.failures++ == 0) {
        out.firstFailure = command + ": " + (res ? std::to_string(res->status) + " " + res->body : "no answer");
      }
    }
  }
}

// Sorts a copy and takes index p·size, clamped to the last index. For example, 0.99 of 40,000 is
// index 39,600 and 0.99 of 50 is index 49. An empty vector gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 10000;
  const fs::path program = argc > 2 ? fs::path(argv[2])
                                    : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quillnest";
  if (!fs::exists(program)) {
    std::fprintf(stderr, "quillnest not found at %s (build the quillnest target)\n", program.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/qn-load-bench-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  // The generator's connection closes at the end of this block, before the server is launched on
  // the same file.
  bench::LargeBook book;
  {
    auto db = Database::open((dir / "quillnest.db").string());
    if (!db.ok() || !prepareConnection(**db).ok()) return 1;
    book = bench::generateLargeBook(**db);
  }
  std::printf("large book: %zu chapters, %.1f MB database; %d clients × %d calls\n",
              book.chapterIds.size(), static_cast<double>(fs::file_size(dir / "quillnest.db")) / 1e6,
              kClients, calls);

  Server s = launch(program, dir);
  const long rssStart = rssKb(s.pid);
  std::atomic<long> rssPeak{rssStart};
  std::atomic<long> rssWarm{-1};
  std::atomic<bool> running{true};
  // Samples every 100 ms, and only this thread writes rssPeak. The warm figure is the first sample
  // taken once a tenth of all calls are done, for example 4,000 of 4 × 10,000; a run that ends
  // sooner leaves it at -1.
  std::thread sampler([&] {
    while (running) {
      const long now = rssKb(s.pid);
      rssPeak = std::max(rssPeak.load(), now);
      if (rssWarm < 0 && callsDone >= kClients * calls / 10) rssWarm = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  int failures = 0;
  std::vector<ClientResult> results(kClients);
  double seconds = 0;
  std::vector<std::string> received;
  {
    // The listener lives in this block, so its stream is closed before the results are read.
    EventListener page(s.port, s.token);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the stream is open
    const auto t0 = Clock::now();
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back(runClient, i, calls, std::cref(s), std::cref(book), std::ref(results[i]));
    }
    for (auto& t : clients) t.join();
    seconds = msSince(t0) / 1000;
    size_t claimed = 0;
    for (const auto& r : results) claimed += r.claimed.size();
    // Waits up to 100 × 50 ms = 5 s for the stream to catch up with the number of claims made.
    for (int i = 0; i < 100 && page.sessions().size() < claimed; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    received = page.sessions();
  }
  running = false;
  sampler.join();
  const long rssEnd = rssKb(s.pid);

  std::vector<double> all;
  for (int k = 0; k < kKinds; ++k) {
    std::vector<double> v;
    for (const auto& r : results) v.insert(v.end(), r.ms[k].begin(), r.ms[k].end());
    all.insert(all.end(), v.begin(), v.end());
    std::printf("  %-16s %6zu calls   median %7.2f ms   p99 %7.2f ms\n", kKindNames[k], v.size(),
                percentile(v, 0.5), percentile(v, 0.99));
  }
  std::printf("all calls          %6zu calls   median %7.2f ms   p99 %7.2f ms   %.0f calls/s\n",
              all.size(), percentile(all, 0.5), percentile(all, 0.99),
              static_cast<double>(all.size()) / seconds);
  std::printf("server RSS         start %.1f MB   after 10%% of the calls %.1f MB   peak %.1f MB   end %.1f MB\n",
              rssStart / 1024.0, rssWarm / 1024.0, rssPeak / 1024.0, rssEnd / 1024.0);

  for (const auto& r : results) {
    failures += r.failures;
    if (r.failures > 0) std::fprintf(stderr, "failed call: %s\n", r.firstFailure.c_str());
  }
  // Every claim changed the live session, so each one is an event; a
  // client's claims arrive in the order it made them.
  std::set<std::string> seen(received.begin(), received.end());
  size_t claimed = 0, lost = 0, outOfOrder = 0;
  std::map<std::string, size_t> position;
  // For an id received more than once, the map keeps its last position.
  for (size_t i = 0; i < received.size(); ++i) position[received[i]] = i;
  for (const auto& r : results) {
    claimed += r.claimed.size();
    // A client's claims must appear at non-decreasing positions; a lost claim is skipped without
    // moving last. For example, positions 3, 7, 5 give one out-of-order event.
    size_t last = 0;
    for (const auto& id : r.claimed) {
      auto it = position.find(id);
      if (it == position.end()) {
        ++lost;
        continue;
      }
      if (it->second < last) ++outOfOrder;
      last = it->second;
    }
  }
  const size_t duplicates = received.size() - seen.size();
  std::printf("events             %zu claims, %zu session events received, %zu lost, %zu duplicated, "
              "%zu out of order\n",
              claimed, received.size(), lost, duplicates, outOfOrder);
  std::printf("failed calls       %d\n", failures);

  ::kill(s.pid, SIGTERM);
  int status = 0;
  ::waitpid(s.pid, &status, 0);
  fs::remove_all(dir);
  return failures == 0 && lost == 0 && duplicates == 0 && outOfOrder == 0 ? 0 : 1;
}
