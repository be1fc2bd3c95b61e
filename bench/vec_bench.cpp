// The vector index at the size of a long-running library: 20,000 passages of
// 1,024 dimensions in 5 books.
//
//   vec_bench [data dir]   (default: a fresh temporary folder)
//
// Measures vec_search (k = 8) through the dispatcher against the bare
// nearest-neighbour statement run by the sqlite3 shell on the same file with
// the extension loaded (ratio, one run), vec_replace_chunks of 200 passages,
// and what repeated replacing does to the table and the search.
// vec0.so: $QN_VEC_PATH, else the build directory's copy (../vec0.so).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "host/app_services.h"
#include "db/migrations.h"
#include "kernel/commands.h"
#include "services/vec_extension.h"
#include "services/vector_index.h"

using namespace qn;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr int kDim = 1024;
constexpr int kProjects = 5;
constexpr int kChaptersPerProject = 20;
constexpr int kPassagesPerChapter = 200;  // 5 × 20 × 200 = 20,000
constexpr int kK = 8;

// The statement as the bare query runs it: the nearest k of the whole table,
// then the project's among them.
constexpr const char* kBareSql =
    "SELECT m.text, m.ref_type, m.ref_id, v.distance FROM vec_chunks v "
    "JOIN chunk_meta m ON m.rowid_key = v.rowid "
    "WHERE v.embedding MATCH X'%s' AND k = 8 AND m.project_id = '%s' "
    "ORDER BY v.distance LIMIT 8;";

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// CPU time of this thread (ms): steadier than wall time on a busy machine.
double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct Timing {
  std::vector<double> wall, cpu;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Json mustInvoke(App& app, const char* name, const Json& args) {
  auto r = commandRegistry().invoke(app, name, args);
  if (!r.ok()) {
    std::fprintf(stderr, "%s failed: %s\n", name, r.error().c_str());
    std::exit(1);
  }
  return r.value();
}

int64_t scalar(App& app, const char* sql) {
  auto r = queryScalar(*app.db, sql);
  return r.ok() && std::holds_alternative<int64_t>(*r) ? std::get<int64_t>(*r) : -1;
}

struct Gen {
  std::mt19937 rng{20240611};
  std::normal_distribution<double> normal;
  std::vector<double> vec() {
    std::vector<double> v(kDim);
    for (auto& x : v) x = normal(rng);
    return v;
  }
  // About 600 bytes of Chinese text.
  std::string text(int n) {
    static const char* syllables[] = {"风", "雪", "夜", "归", "人", "山", "河", "剑", "心", "灯"};
    std::string s = "第" + std::to_string(n) + "段：";
    for (int i = 0; i < 200; ++i) s += syllables[rng() % 10];
    return s;
  }
};

std::string projectId(int p) { return "project-" + std::to_string(p); }
std::string chapterId(int p, int c) { return "chapter-" + std::to_string(p) + "-" + std::to_string(c); }

Json chapterArgs(Gen& g, int p, int c) {
  Json chunks = Json::array();
  for (int i = 0; i < kPassagesPerChapter; ++i) {
    chunks.push_back({{"text", g.text(i)}, {"embedding", g.vec()}});
  }
  return {{"projectId", projectId(p)}, {"refType", "chapter"}, {"refId", chapterId(p, c)},
          {"chunks", std::move(chunks)}};
}

std::string hexOf(const std::string& bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) out += hex[b >> 4], out += hex[b & 15];
  return out;
}

// Runs the bare statement once per query in one sqlite3 shell session and
// returns the shell's own timings (ms), after one warm-up run.
Timing bareTimings(const fs::path& dbFile, const std::vector<std::vector<double>>& qs,
                                const std::vector<int>& projects) {
  const fs::path script = dbFile.parent_path() / "bare.sql";
  {
    std::ofstream out(script);
    out << ".load " << vecLibraryPath() << "\n";
    char buf[16384];
    for (size_t i = 0; i <= qs.size(); ++i) {
      if (i == 1) out << ".timer on\n";
      const size_t q = i == 0 ? 0 : i - 1;
      std::vector<float> f(qs[q].begin(), qs[q].end());
      const std::string hex = hexOf(encodeVector(normalizeVector(f)));
      std::snprintf(buf, sizeof buf, kBareSql, hex.c_str(), projectId(projects[q]).c_str());
      out << buf << "\n";
    }
  }
  const std::string cmd = "sqlite3 '" + dbFile.string() + "' < '" + script.string() + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (pipe == nullptr) return {};
  Timing times;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    double real = 0, user = 0, sys = 0;
    if (std::sscanf(line, "Run Time: real %lf user %lf sys %lf", &real, &user, &sys) == 3) {
      times.wall.push_back(real * 1000.0);
      times.cpu.push_back((user + sys) * 1000.0);
    }
  }
  pclose(pipe);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QN_VEC_PATH") == nullptr) {
    const fs::path exe = fs::read_symlink("/proc/self/exe");
    setenv("QN_VEC_PATH", (exe.parent_path().parent_path() / "vec0.so").c_str(), 0);
  }
  if (auto s = loadVecExtension(); !s.ok()) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    return 1;
  }
  fs::path dir;
  if (argc > 1) {
    dir = argv[1];
  } else {
    char tmpl[] = "/tmp/qn-vec-bench-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  fs::create_directories(dir);
  App app;
  app.dataDir = dir;
  auto db = Database::open((dir / "quillnest.db").string());
  if (!db.ok() || !prepareConnection(**db).ok()) return 1;
  app.db = std::move(*db);
  startServices(app);
  mustInvoke(app, "ensure_vec_dim", {{"dim", kDim}});

  Gen g;
  auto t0 = Clock::now();
  for (int c = 0; c < kChaptersPerProject; ++c) {
    for (int p = 0; p < kProjects; ++p) mustInvoke(app, "vec_replace_chunks", chapterArgs(g, p, c));
  }
  std::printf("filled %lld passages in %.1f s\n",
              static_cast<long long>(scalar(app, "SELECT COUNT(*) FROM chunk_meta")),
              msSince(t0) / 1000.0);

  // Searches: the same queries through the dispatcher and through the shell.
  constexpr int kQueries = 31;
  std::vector<std::vector<double>> queries;
  std::vector<int> projects;
  for (int i = 0; i < kQueries; ++i) queries.push_back(g.vec()), projects.push_back(i % kProjects);
  auto searchOnce = [&](int i) {
    return mustInvoke(app, "vec_search", {{"projectId", projectId(projects[i])},
                                          {"queryEmbedding", queries[i]},
                                          {"k", kK}});
  };
  auto searchTimes = [&] {
    searchOnce(0);  // warm
    Timing times;
    for (int i = 0; i < kQueries; ++i) {
      Json args = {{"projectId", projectId(projects[i])}, {"queryEmbedding", queries[i]}, {"k", kK}};
      const auto t = Clock::now();
      const double c = cpuMs();
      Json hits = mustInvoke(app, "vec_search", args);
      times.cpu.push_back(cpuMs() - c);
      times.wall.push_back(msSince(t));
      if (hits.size() != static_cast<size_t>(kK)) {
        std::fprintf(stderr, "vec_search returned %zu hits, expected %d\n", hits.size(), kK);
        std::exit(1);
      }
    }
    return times;
  };
  const Timing ours = searchTimes();
  const Timing bare = bareTimings(dir / "quillnest.db", queries, projects);
  if (bare.wall.empty()) {
    std::fprintf(stderr, "the sqlite3 shell gave no timings\n");
    return 1;
  }
  std::printf("                                 wall median   cpu median\n");
  std::printf("vec_search k=8 (dispatcher)      %8.3f ms   %8.3f ms\n", median(ours.wall),
              median(ours.cpu));
  std::printf("bare KNN (sqlite3 shell, .load)  %8.3f ms   %8.3f ms\n", median(bare.wall),
              median(bare.cpu));
  std::printf("ratio ours / bare                %8.2fx    %8.2fx   (target <= 1.2x)\n",
              median(ours.wall) / median(bare.wall), median(ours.cpu) / median(bare.cpu));

  // k above vec0's limit of 4,096: the whole book ranked range by range.
  {
    std::vector<double> wall;
    for (int i = 0; i < 5; ++i) {
      Json args = {{"projectId", projectId(i)}, {"queryEmbedding", queries[i]}, {"k", 5000}};
      const auto t = Clock::now();
      Json hits = mustInvoke(app, "vec_search", args);
      wall.push_back(msSince(t));
      if (hits.size() != static_cast<size_t>(kChaptersPerProject * kPassagesPerChapter)) {
        std::fprintf(stderr, "vec_search k=5000 returned %zu hits\n", hits.size());
        return 1;
      }
    }
    std::printf("vec_search k=5000 (4,000 hits)   %8.3f ms\n", median(wall));
  }

  // Replacing one chapter's 200 passages (the old ones are deleted first).
  Timing replace;
  for (int i = 0; i < 11; ++i) {
    Json args = chapterArgs(g, i % kProjects, 0);
    const auto t = Clock::now();
    const double c = cpuMs();
    mustInvoke(app, "vec_replace_chunks", args);
    replace.cpu.push_back(cpuMs() - c);
    replace.wall.push_back(msSince(t));
  }
  std::printf("vec_replace_chunks 200 passages  %8.3f ms   %8.3f ms   (target <= 50 ms)\n",
              median(replace.wall), median(replace.cpu));

  // What many re-indexings leave behind: vec0 does not reuse the slots of
  // deleted rows, so the chunks it scans may outgrow the live rows.
  const int64_t chunksBefore = scalar(app, "SELECT COUNT(*) FROM vec_chunks_chunks");
  for (int i = 0; i < 100; ++i) mustInvoke(app, "vec_replace_chunks", chapterArgs(g, i % kProjects, 1 + i % 3));
  std::printf("after 100 more re-indexings: %lld live vectors, %lld vector chunks (was %lld), "
              "vec_search median %.3f ms\n",
              static_cast<long long>(scalar(app, "SELECT COUNT(*) FROM vec_chunks")),
              static_cast<long long>(scalar(app, "SELECT COUNT(*) FROM vec_chunks_chunks")),
              static_cast<long long>(chunksBefore), median(searchTimes().wall));
  if (argc <= 1) fs::remove_all(dir);
  return 0;
}
