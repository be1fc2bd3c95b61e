// Usage records: what writing one row adds to a model request, and
// usage_summary over a year of requests.
//
//   usage_bench [data dir]   (default: a fresh temporary folder)
//
// Targets: recording ≤ 0.2 ms per request; usage_summary over 100,000
// requests ≤ 20 ms.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/clock.h"
#include "common/ids.h"
#include "db/locked.h"
#include "db/transaction.h"
#include "db/usage_store.h"
#include "kernel/commands.h"
#include "model/usage.h"

using namespace qn;
using qn::bench::Clock;
using qn::bench::msSince;

namespace {

// Sorts its own copy, then takes the element at size/2 as the median and at size×9/10 as p90; with
// 2,000 times these are entries 1,000 and 1,800, each divided by perItem, which is 1 here, so the
// figures are per call.
void report(const char* name, std::vector<double> times, double perItem = 1) {
  std::sort(times.begin(), times.end());
  std::printf("%-44s median %8.4f ms   p90 %8.4f ms   (n=%zu)\n", name, times[times.size() / 2] / perItem,
              times[times.size() * 9 / 10] / perItem, times.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = bench::benchDir(argc, argv);
  App app;
  if (!bench::openBenchApp(app, dir)) return 1;

  // ---- recording: one RequestUsage per request, as the model client does ----
  const std::string prompt(3000, 'x');
  // Each "林" is three bytes in UTF-8, so this is 2,000 characters in 6,000 bytes.
  const std::string chinese = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "林";
    return s;
  }();
  // The first pass hands RequestUsage service-reported counts (3,100 in, 2,100 out); the second
  // leaves the counts to the estimate from the sent and arrived text: 3,000 + 2,000 = 5,000 prompt
  // characters, as the label says.
  for (bool reported : {true, false}) {
    std::vector<double> times;
    for (int i = 0; i < 2000; ++i) {
      // The clock spans the whole request record, from construction through finish.
      const auto t = Clock::now();
      RequestUsage u(app, "测试", "deepseek-chat", "chat", {.kind = "generation", .projectId = "book"});
      u.sent({prompt, chinese});
      u.arrived(chinese);
      if (reported) {
        u.reportInput(3100);
        u.reportOutput(2100);
      }
      u.finish("done");
      times.push_back(msSince(t));
    }
    report(reported ? "record a request (service counts)" : "record a request (estimated, 5k-char prompt)", times);
  }

  // ---- a year of requests: 100,000 rows over 365 days ----
  const char* kinds[] = {"generation", "check", "correction", "rewrite", "chapter_summary",
                         "arc_summary", "book_summary", "extraction", "memory_build", "style_assistant"};
  const char* models[] = {"deepseek-chat", "qwen-plus", "text-embedding-v3"};
  const char* books[] = {"b1", "b2", "b3"};
  const int64_t now = nowMs();
  const auto t = Clock::now();
  // All 100,000 inserts run under the database lock in one immediate transaction, so there is a
  // single commit at the end.
  auto seeded = withDbLock(app.db.get(), [&](Database& db) -> Status {
    Transaction tx(db, Transaction::Mode::Immediate);
    QN_TRY(tx.begin());
    for (int i = 0; i < 100000; ++i) {
      // Rows spread back from now, one day (86,400,000 ms) per step of i % 365: row 366 lands one
      // day back, about 274 rows a day.
      const int64_t at = now - static_cast<int64_t>(i % 365) * 86400000LL;
      // Fields cycle on different periods: model every row, kind every 3 rows, book every 7, every
      // 11th row estimated. The api is "embeddings" exactly when the model is text-embedding-v3.
      // Row 14 is text-embedding-v3, chapter_summary, b3, not estimated.
      store::UsageRow row{.at = at, .day = localDay(at), .providerLabel = "测试", .model = models[i % 3],
                          .api = i % 3 == 2 ? "embeddings" : "chat", .kind = kinds[(i / 3) % 10],
                          .projectId = books[(i / 7) % 3], .chapterId = "", .inputTokens = 3000 + i % 500,
                          .outputTokens = 800 + i % 300, .estimated = i % 11 == 0, .durationMs = 900,
                          .outcome = "done"};
      QN_TRY(store::insertUsage(db, row));
    }
    return tx.commit();
  });
  if (!seeded.ok()) {
    std::fprintf(stderr, "seeding failed: %s\n", seeded.error().c_str());
    return 1;
  }
  std::printf("seeded 100,000 requests in %.0f ms\n", msSince(t));
  // Times 30 calls and stops the program on the first failure; the last result is kept for the
  // counts printed later.
  auto run = [&](const char* name, const Json& args) {
    std::vector<double> times;
    Json last;
    for (int i = 0; i < 30; ++i) {
      const auto s = Clock::now();
      auto r = commandRegistry().invoke(app, "usage_summary", args);
      times.push_back(msSince(s));
      if (!r.ok()) {
        std::fprintf(stderr, "usage_summary failed: %s\n", r.error().c_str());
        std::exit(1);
      }
      last = r.value();
    }
    report(name, times);
    return last;
  };
  // The rows the summary reads, alone: what is left is its own arithmetic.
  std::vector<double> reads;
  size_t rows = 0;
  // Only the last read's row count is kept; a failed read counts as 0.
  for (int i = 0; i < 30; ++i) {
    const auto s = Clock::now();
    auto r = withDbLock(app.db.get(), [](Database& db) { return store::usageDays(db, {}); });
    reads.push_back(msSince(s));
    rows = r.ok() ? r.value().size() : 0;
  }
  report("read a year of day rows (no summary)", reads);
  std::printf("(%zu day × book × kind × model rows)\n", rows);
  (void)commandRegistry().invoke(app, "set_model_prices", {{"models", {{"deepseek-chat", {{"input", 2}, {"output", 8}}}}}});
  const Json all = run("usage_summary, a year, all books", Json::object());
  run("usage_summary, a year, one book", {{"projectId", "b2"}});
  // Today plus the 29 days before it make the 30.
  run("usage_summary, 30 days", {{"from", localDay(now - 29 * 86400000LL)}});
  std::printf("(a year: %lld requests, %zu day rows, %zu day×kind rows)\n",
              static_cast<long long>(all["totals"]["requests"].get<int64_t>()), all["byDay"].size(), all["byDayKind"].size());
  (void)commandRegistry().invoke(app, "set_usage_limits", {{"dailyTokens", 1000000000}, {"dailyCost", 1000000}});
  std::vector<double> limit;
  for (int i = 0; i < 30; ++i) {
    const auto s = Clock::now();
    (void)dailyLimitReached(app);
    limit.push_back(msSince(s));
  }
  report("daily limit check", limit);
  return 0;
}
