// Importing a whole book: a 6,000,000-字 file of 2,000 chapters in 20
// volumes, sent as the page sends it (Base64 pieces of 3 MB), read and split
// (the preview the page shows), then written as a new book in one
// transaction; and the same book exported as EPUB. Targets: preview ≤ 2 s,
// write ≤ 5 s. Then the memory build's estimate over an imported serial of
// 100,000 chapters.
//
//   import_bench [data dir]   (default: a fresh temporary folder)
#include <iconv.h>

#include <time.h>

#include <cstdio>
#include <random>
#include <vector>

#include "bench_support.h"
#include "common/base64.h"
#include "kernel/commands.h"
#include "large_book.h"

using namespace qn;
using qn::bench::Clock;
using qn::bench::msSince;

namespace {

// CPU time of this process, in ms: on a shared machine the wall clock also
// counts the time other programs held the cores, so both are printed.
double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

Json mustInvoke(App& app, const char* name, const Json& args) {
  auto r = commandRegistry().invoke(app, name, args);
  if (!r.ok()) {
    std::fprintf(stderr, "%s failed: %s\n", name, r.error().c_str());
    std::exit(1);
  }
  return r.value();
}

const char* const kDigits[] = {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

std::string chineseNumber(int n) {
  if (n < 10) return kDigits[n];
  if (n < 20) return std::string("十") + (n % 10 ? kDigits[n % 10] : "");
  return std::string(kDigits[n / 10]) + "十" + (n % 10 ? kDigits[n % 10] : "");
}

std::string makeBook(int chapters, int volumes, int charsPerChapter) {
  std::mt19937 rng(7);
  std::string out = "书名：万里长风\n作者：某某\n简介：一个很长的故事。\n\n";
  const int perVolume = chapters / volumes;
  for (int c = 0; c < chapters; ++c) {
    if (c % perVolume == 0) out += "第" + chineseNumber(c / perVolume + 1) + "卷 风起\n\n";
    out += "第" + std::to_string(c + 1) + "章 长夜\n\n";
    out += bench::chineseText(rng, charsPerChapter);
    out += "\n\n";
  }
  return out;
}

std::string toGb18030(const std::string& s) {
  iconv_t cd = iconv_open("GB18030", "UTF-8");
  std::string out(s.size(), '\0');
  char* in = const_cast<char*>(s.data());
  size_t inLeft = s.size();
  char* o = out.data();
  size_t outLeft = out.size();
  iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// The pieces the page sends (Base64 of 3 MB each), made before the clock runs.
std::vector<std::string> pieces(const std::string& bytes) {
  constexpr size_t kPiece = 3u << 20;
  std::vector<std::string> out;
  for (size_t at = 0; at < bytes.size(); at += kPiece) out.push_back(toBase64(bytes.substr(at, kPiece)));
  return out;
}

// Upload and preview; returns the preview, and the upload's share in *uploadMs.
Json uploadAndPreview(App& app, const std::vector<std::string>& parts, const char* name, double* uploadMs = nullptr) {
  const auto t = Clock::now();
  std::string uploadId;
  for (const auto& part : parts) {
    Json args = {{"base64", part}};
    if (!uploadId.empty()) args["uploadId"] = uploadId;
    uploadId = mustInvoke(app, "upload_import_part", args)["uploadId"];
  }
  if (uploadMs) *uploadMs = msSince(t);
  return mustInvoke(app, "preview_import", {{"uploadId", uploadId}, {"fileName", name}});
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = bench::benchDir(argc, argv);
  App app;
  if (!bench::openBenchApp(app, dir)) return 1;

  const std::string utf8 = makeBook(2000, 20, 3000);
  const std::string gb = toGb18030(utf8);
  std::printf("file: %.1f MB UTF-8, %.1f MB GB18030\n", utf8.size() / 1048576.0, gb.size() / 1048576.0);

  for (const auto& [label, bytes] : {std::pair<const char*, const std::string*>{"UTF-8", &utf8}, {"GB18030", &gb}}) {
    const auto parts = pieces(*bytes);
    double uploadMs = 0;
    auto t = Clock::now();
    const double c0 = cpuMs();
    const Json p = uploadAndPreview(app, parts, "万里长风.txt", &uploadMs);
    const double ms = msSince(t);
    std::printf("preview %-8s %8.1f ms wall %8.1f ms cpu  (upload %.1f ms wall; %zu volumes, %zu chapters, %lld 字, answer %.0f KB)  target 2000 ms\n",
                label, ms, cpuMs() - c0, uploadMs, p["volumes"].size(), p["chapters"].size(),
                static_cast<long long>(p["totalWords"].get<int64_t>()), p.dump().size() / 1024.0);
  }

  const Json p = uploadAndPreview(app, pieces(utf8), "万里长风.txt");
  auto t = Clock::now();
  double c0 = cpuMs();
  const Json done = mustInvoke(app, "commit_import",
                               {{"previewId", p["previewId"]},
                                {"plan", {{"volumes", p["volumes"]}, {"chapters", p["chapters"]}}}});
  std::printf("write             %8.1f ms wall %8.1f ms cpu  (%lld chapters in one transaction)  target 5000 ms\n",
              msSince(t), cpuMs() - c0, static_cast<long long>(done["chapters"].get<int64_t>()));

  for (const char* format : {"txt", "docx", "epub"}) {
    t = Clock::now();
    c0 = cpuMs();
    const Json out = mustInvoke(app, "export_book", {{"projectId", done["projectId"]}, {"format", format}});
    std::printf("export %-4s       %8.1f ms wall %8.1f ms cpu  (%.1f MB Base64)\n", format, msSince(t), cpuMs() - c0,
                out["base64"].get<std::string>().size() / 1048576.0);
  }

  // The memory build's estimate over a book of 100,000 short chapters (an
  // import of a serial cut at every heading): it plays the summary roll-ups
  // forward chapter by chapter, so its time must grow with the book, not
  // with its square.
  std::string serial;
  constexpr int kSerialChapters = 100'000;
  for (int c = 1; c <= kSerialChapters; ++c) serial += "第" + std::to_string(c) + "章 夜\n雪落山门，风过长廊。\n";
  const Json sp = mustInvoke(app, "preview_import", {{"base64", toBase64(serial)}, {"fileName", "连载.txt"}});
  const Json serialBook = mustInvoke(app, "commit_import",
                                     {{"previewId", sp["previewId"]},
                                      {"plan", {{"volumes", sp["volumes"]}, {"chapters", sp["chapters"]}}}});
  t = Clock::now();
  c0 = cpuMs();
  const Json est = mustInvoke(app, "estimate_memory_build", {{"projectId", serialBook["projectId"]}});
  std::printf("estimate memory build %8.1f ms wall %8.1f ms cpu  (%lld chapters: %lld arc and %lld book requests)\n",
              msSince(t), cpuMs() - c0, static_cast<long long>(est["chapters"].get<int64_t>()),
              static_cast<long long>(est["calls"]["arc"].get<int64_t>()),
              static_cast<long long>(est["calls"]["book"].get<int64_t>()));
  if (argc <= 1) std::filesystem::remove_all(dir);
  return 0;
}
