// Record commands on the large book, measured through the dispatcher.
//
//   db_bench [data dir]   (default: a fresh temporary folder)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "kernel/commands.h"
#include "bench_support.h"
#include "large_book.h"
#include "support/sql_rows.h"

using namespace qn;
using qn::bench::Clock;
using qn::bench::msSince;

namespace {

template <typename F>
void measure(const char* name, int runs, F&& f) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    f(i);
    times.push_back(msSince(t));
  }
  std::sort(times.begin(), times.end());
  std::printf("%-28s median %8.3f ms   p90 %8.3f ms   (n=%d)\n", name, times[times.size() / 2],
              times[times.size() * 9 / 10], runs);
}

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
  const std::filesystem::path dir = bench::benchDir(argc, argv);
  App app;
  if (!bench::openBenchApp(app, dir)) return 1;

  auto t = Clock::now();
  const bench::LargeBook book = bench::generateLargeBook(*app.db);
  std::printf("generator: 2000 chapters, 1000 snapshots … built in %.2f s (target ≤ 30 s)\n", msSince(t) / 1000);

  std::mt19937 rng(7);
  const std::string big = bench::chineseText(rng, 10000);
  const std::string target = book.chapterIds[1000];
  const Json pid = {{"projectId", book.projectId}};
  // The book as the page opens it: its chapter list, serialised as the bridge
  // answers it. This also leaves the allocator as a running program has it
  // (glibc raises its trim threshold once a large block has been freed), so
  // the figures below do not depend on what the generator happened to free.
  std::printf("chapter list answer: %zu bytes\n", mustInvoke(app, "list_chapter_heads", pid).dump().size());
  measure("update_chapter (10,000 字)", 200, [&](int i) {
    mustInvoke(app, "update_chapter", {{"chapter", {{"id", target}, {"content", big + std::to_string(i)}}}});
  });
  measure("get_chapter (10,000 字)", 500, [&](int) { mustInvoke(app, "get_chapter", {{"id", target}}); });
  // The first load on a connection counts every chapter's text for the
  // list's "N 字"; later loads count only the chapters written since.
  t = Clock::now();
  mustInvoke(app, "list_chapter_heads", pid);
  std::printf("%-28s first load %8.3f ms\n", "list_chapter_heads (2,000)", msSince(t));
  measure("list_chapter_heads (2,000)", 50, [&](int) { mustInvoke(app, "list_chapter_heads", pid); });
  // For comparison on the same machine and load: the heads as they were
  // read before, with both outline fields and no count.
  measure("  heads with outline fields", 50, [&](int) {
    if (!queryRows(*app.db,
                   "SELECT id, project_id, volume_id, seq_no, title, outline, key_details, word_count, "
                   "status, created_at, updated_at FROM chapters WHERE project_id = ?1 ORDER BY seq_no",
                   {book.projectId})
             .ok()) {
      std::exit(1);
    }
  });
  measure("list_chapter_outlines (40)", 200, [&](int i) {
    Json ids = Json::array();
    for (int k = 0; k < 40; ++k) ids.push_back(book.chapterIds[static_cast<size_t>((i * 40 + k) % 2000)]);
    mustInvoke(app, "list_chapter_outlines", {{"projectId", book.projectId}, {"chapterIds", ids}});
  });
  measure("list_chapters (2,000)", 10, [&](int) { mustInvoke(app, "list_chapters", pid); });
  measure("create_snapshot (10,000 字)", 100, [&](int i) {
    mustInvoke(app, "create_snapshot", {{"snap", {{"project_id", book.projectId},
                                                   {"chapter_id", book.chapterIds[static_cast<size_t>(i)]},
                                                   {"content", big}}}});
  });
  measure("backup_database", 3, [&](int) {
    mustInvoke(app, "backup_database", Json::object());
    sleep(1);  // one backup per second by name
  });
  std::printf("(backup_database figures include a 1000 ms pause between runs)\n");
  std::printf("database file: %.1f MB\n",
              static_cast<double>(std::filesystem::file_size(dir / "quillnest.db")) / 1e6);
  if (argc <= 1) std::filesystem::remove_all(dir);
  return 0;
}
