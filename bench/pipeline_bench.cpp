// The writing pipeline's local work on the large book: context assembly
// for the last chapter (no model calls: no provider, so no retrieval), and
// the text measures' throughput.
//
//   pipeline_bench [data dir]   (default: a fresh temporary folder)
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "kernel/commands.h"
#include "bench_support.h"
#include "large_book.h"
#include "pipeline/context.h"
#include "common/text_measures.h"

using namespace qn;
using qn::bench::Clock;
using qn::bench::msSince;

namespace {

double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median wall time; the median CPU time of the calling thread goes to *cpu
// (on a loaded machine the two part ways; the work itself is one thread).
template <typename F>
double medianMs(int runs, F&& f, double* cpu = nullptr) {
  std::vector<double> wall, used;
  for (int i = 0; i < runs; ++i) {
    const double c0 = threadCpuMs();
    const auto t = Clock::now();
    f();
    wall.push_back(msSince(t));
    used.push_back(threadCpuMs() - c0);
  }
  if (cpu != nullptr) *cpu = median(used);
  return median(wall);
}

volatile int64_t g_sink = 0;

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = bench::benchDir(argc, argv);
  App app;
  if (!bench::openBenchApp(app, dir)) return 1;
  const bench::LargeBook book = bench::generateLargeBook(*app.db);

  // Context assembly for chapter 2,000 with five recent chapters in full.
  pipeline::ContextInput in;
  in.projectId = book.projectId;
  in.chapterId = book.chapterIds.back();
  in.outline = "主角在城中遇见旧友，得知北境战事将起。";
  in.keyDetails = "旧友身负重伤；主角决定北上。";
  in.recentFullChapters = 5;
  Json report;
  double assembleCpu = 0;
  const double assembleMs = medianMs(30, [&] {
    auto pkg = pipeline::assembleContext(app, in);
    if (!pkg.ok()) {
      std::fprintf(stderr, "assembleContext failed: %s\n", pkg.error().c_str());
      std::exit(1);
    }
    report = pkg->debug;
  }, &assembleCpu);
  std::printf("assembleContext, chapter 2000, 5 recent in full: median %.2f ms wall, %.2f ms CPU "
              "(target ≤ 50 ms); %lld tokens in %zu sections\n",
              assembleMs, assembleCpu, static_cast<long long>(report["totalTokens"].get<int64_t>()),
              report["sections"].size());
  if (!commandRegistry().invoke(app, "kv_set", {{"key", "recent_full_chapters"}, {"value", "5"}}).ok()) return 1;
  const double commandMs = medianMs(30, [&] {
    auto r = commandRegistry().invoke(app, "assemble_context",
                                      {{"projectId", book.projectId}, {"chapterId", book.chapterIds.back()}});
    if (!r.ok()) std::exit(1);
  });
  std::printf("assemble_context command (settings and style read too): median %.2f ms\n", commandMs);

  // Throughput on about 10 MB of Chinese prose.
  std::mt19937 rng(11);
  const std::string text = bench::chineseText(rng, 3'500'000);
  const double mb = static_cast<double>(text.size()) / 1e6;
  const double estMs = medianMs(9, [&] { g_sink = g_sink + pipeline::estimateTokens(text); });
  const double countMs = medianMs(9, [&] { g_sink = g_sink + pipeline::countWords(text); });
  std::printf("estimateTokens: %.0f MB/s, countWords: %.0f MB/s over %.1f MB (target ≥ 100 MB/s)\n",
              mb / (estMs / 1000), mb / (countMs / 1000), mb);

  // Truncation of a 100,000-字 text, to half its estimate and to just under it.
  const std::string hundredK = bench::chineseText(rng, 100'000);
  const int64_t full = pipeline::estimateTokens(hundredK);
  const double halfMs = medianMs(21, [&] { g_sink = g_sink + pipeline::truncateToTokens(hundredK, full / 2).size(); });
  const double nearMs = medianMs(21, [&] { g_sink = g_sink + pipeline::truncateToTokens(hundredK, full - 1).size(); });
  std::printf("truncateToTokens, 100,000 字 (%lld tokens): to half %.3f ms, to all but one token %.3f ms "
              "(target ≤ 5 ms)\n",
              static_cast<long long>(full), halfMs, nearMs);

  if (argc <= 1) std::filesystem::remove_all(dir);
  return 0;
}
