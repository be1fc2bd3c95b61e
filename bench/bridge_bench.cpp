// The bridge on the large book: process start to the first answered API
// call, resident memory after boot (no page open), and the round trip of
// get_chapter for a 10,000-字 chapter through HTTP next to the same call
// made in process.
//
//   bridge_bench [path to quillnest]   (default: ../quillnest beside bench/)
#include <fcntl.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/migrations.h"
#include "kernel/commands.h"
#include "bench_support.h"
#include "large_book.h"

extern char** environ;

using namespace qn;
using qn::bench::Clock;
using qn::bench::msSince;
namespace fs = std::filesystem;

namespace {

struct Stats {
  double median, p90;
};
// Sorts a copy and takes the element at size/2 as the median and at size*9/10 as p90. For the 7
// launches these are indices 3 and 6 (the slowest), and for 500 round trips indices 250 and 450.
// Callers pass non-empty vectors.
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 9 / 10]};
}

using bench::Launched;

// Sends SIGTERM, waits for the server to exit so it is reaped before the next launch starts on the
// same data folder, then closes the read end of its output pipe.
void stop(Launched& l) {
  ::kill(l.pid, SIGTERM);
  int status = 0;
  ::waitpid(l.pid, &status, 0);
  ::close(l.out);
}

// Runs a command through the same registry the bridge dispatches to. Any error prints and exits
// with status 1, so the timing loops need no checks.
Json mustInvoke(App& app, const char* name, const Json& args) {
  auto r = commandRegistry().invoke(app, name, args);
  if (!r.ok()) {
    std::fprintf(stderr, "%s failed: %s\n", name, r.error().c_str());
    std::exit(1);
  }
  return r.value();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path program = argc > 1 ? fs::path(argv[1])
                              : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "quillnest";
  if (!fs::exists(program)) {
    std::fprintf(stderr, "quillnest not found at %s (build the quillnest target)\n", program.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/qn-bridge-bench-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);

  // The large book, with one chapter of 10,000 字.
  std::string chapterId;
  // This App stays open on the same database file for the whole run. The launched servers read the
  // chapter it writes here, and the in-process loop below uses it.
  App direct;
  direct.dataDir = dir;
  {
    auto db = Database::open((dir / "quillnest.db").string());
    if (!db.ok() || !prepareConnection(**db).ok()) return 1;
    direct.db = std::move(db.value());
    const bench::LargeBook book = bench::generateLargeBook(*direct.db);
    // A fixed seed gives the same 10,000-字 text on every run.
    std::mt19937 rng(11);
    chapterId = book.chapterIds[1000];
    mustInvoke(direct, "update_chapter",
               {{"chapter", {{"id", chapterId}, {"content", bench::chineseText(rng, 10000)}}}});
  }
  std::printf("large book: %.1f MB database\n",
              static_cast<double>(fs::file_size(dir / "quillnest.db")) / 1e6);

  // Start to first answer, and memory after boot, over several launches.
  std::vector<double> startMs;
  std::vector<double> rss;
  std::string url;
  Launched last;
  const int launches = 7;
  for (int i = 0; i < launches; ++i) {
    // The clock starts before the spawn, so the figure covers process start, boot, printing the
    // URL and answering the first call.
    const auto t0 = Clock::now();
    Launched l = bench::launchQuillnest(program, dir);
    url = bench::readLine(l.out);
    const auto at = url.find("/#token=");
    if (at == std::string::npos) {
      std::fprintf(stderr, "no URL printed\n");
      return 1;
    }
    // The port is the text from offset 17 up to the token marker; the token is everything after
    // the 8 characters of "/#token=".
    const int port = std::stoi(url.substr(17, at - 17));
    const std::string token = url.substr(at + 8);
    httplib::Client c("127.0.0.1", port);
    auto res = c.Post("/api/invoke/list_projects", {{"X-Quillnest-Token", token}}, "{}",
                      "application/json");
    if (!res || res->status != 200) {
      std::fprintf(stderr, "first call failed\n");
      return 1;
    }
    startMs.push_back(msSince(t0));
    // Read just after the first answer, with no page open; KiB divided by 1024 is reported as MB.
    rss.push_back(static_cast<double>(bench::rssKb(l.pid)) / 1024.0);
    // Every server but the last is stopped; the last stays up, so the round trips below need no
    // further boot.
    if (i + 1 < launches) {
      stop(l);
    } else {
      last = l;
    }
  }
  const Stats s = stats(startMs);
  const Stats m = stats(rss);
  std::printf("start to first answered call   median %7.1f ms   p90 %7.1f ms   (target ≤ 200 ms, n=%d)\n",
              s.median, s.p90, launches);
  std::printf("resident memory after boot     median %7.1f MB   p90 %7.1f MB   (target ≤ 60 MB)\n",
              m.median, m.p90);

  // get_chapter round trips through the bridge, then in process, same run.
  const auto at = url.find("/#token=");
  httplib::Client c("127.0.0.1", std::stoi(url.substr(17, at - 17)));
  const httplib::Headers auth{{"X-Quillnest-Token", url.substr(at + 8)}};
  // The request body is serialised once, outside the loop, so each timing covers only the HTTP
  // post and its answer.
  const std::string body = dumpJson(Json{{"id", chapterId}});
  std::vector<double> viaBridge, inProcess;
  size_t bytes = 0;
  for (int i = 0; i < 500; ++i) {
    const auto t = Clock::now();
    auto res = c.Post("/api/invoke/get_chapter", auth, body, "application/json");
    viaBridge.push_back(msSince(t));
    if (!res || res->status != 200) {
      std::fprintf(stderr, "get_chapter failed\n");
      return 1;
    }
    bytes = res->body.size();
  }
  for (int i = 0; i < 500; ++i) {
    const auto t = Clock::now();
    // Serialising the result makes the in-process side pay for the same JSON encoding the bridge
    // answer needs, so the ratio compares mostly the HTTP round trip.
    dumpJson(mustInvoke(direct, "get_chapter", {{"id", chapterId}}));
    inProcess.push_back(msSince(t));
  }
  const Stats b = stats(viaBridge);
  const Stats d = stats(inProcess);
  std::printf("get_chapter via the bridge     median %7.3f ms   p90 %7.3f ms   (target median ≤ 2 ms, %zu bytes)\n",
              b.median, b.p90, bytes);
  std::printf("get_chapter in process         median %7.3f ms   p90 %7.3f ms   (bridge/in-process %.1f×)\n",
              d.median, d.p90, b.median / d.median);
  stop(last);
  direct.db.reset();
  fs::remove_all(dir);
  return 0;
}
