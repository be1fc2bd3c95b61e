// Book search on the large book, and what the search index costs the
// chapter writes and the file.
//
//   search_bench [data dir]   (default: a fresh temporary folder)
//
// Two copies of the same book are built: one as the program keeps it, one
// with the search index and its triggers dropped. update_chapter runs on the
// two in turn (so both meet the same machine load) and the figures are given
// as ratios, with the size of both files after a checkpoint.
#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "bench_support.h"
#include "common/utf8.h"
#include "kernel/commands.h"
#include "large_book.h"

using namespace qn;
using qn::bench::Clock;
using qn::bench::msSince;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
std::vector<double> times(int runs, F&& f) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    const auto t = Clock::now();
    f(i);
    out.push_back(msSince(t));
  }
  return out;
}

void report(const char* name, const std::vector<double>& t) {
  std::vector<double> s = t;
  std::sort(s.begin(), s.end());
  std::printf("%-36s median %8.3f ms   p90 %8.3f ms   (n=%zu)\n", name, s[s.size() / 2], s[s.size() * 9 / 10],
              s.size());
}

Json mustInvoke(App& app, const char* name, const Json& args) {
  auto r = commandRegistry().invoke(app, name, args);
  if (!r.ok()) {
    std::fprintf(stderr, "%s failed: %s\n", name, r.error().c_str());
    std::exit(1);
  }
  return r.value();
}

void mustExec(Database& db, const char* sql) {
  if (auto s = db.exec(sql); !s.ok()) {
    std::fprintf(stderr, "%s\n", s.error().c_str());
    std::exit(1);
  }
}

// Bytes the file holds after the log is written back.
double fileMb(Database& db, const std::filesystem::path& file) {
  mustExec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
  return static_cast<double>(std::filesystem::file_size(file)) / 1e6;
}

// `n` characters of a chapter's text starting at character `from`.
std::string piece(const std::string& text, size_t from, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < from && i < text.size(); ++k) utf8::decodeAt(text, i);
  const size_t start = i;
  for (size_t k = 0; k < n && i < text.size(); ++k) utf8::decodeAt(text, i);
  return text.substr(start, i - start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = bench::benchDir(argc, argv);
  const auto withDir = dir / "indexed";
  const auto withoutDir = dir / "plain";
  std::filesystem::create_directories(withDir);
  std::filesystem::create_directories(withoutDir);
  App with;
  App without;
  if (!bench::openBenchApp(with, withDir) || !bench::openBenchApp(without, withoutDir)) return 1;
  mustExec(*without.db,
           "DROP TRIGGER chapters_search_ai; DROP TRIGGER chapters_search_ad; DROP TRIGGER chapters_search_au;"
           "DROP TRIGGER chapters_search_id; DROP TRIGGER chapters_day_words_au; DROP TRIGGER chapter_day_words_ai;"
           "DROP TABLE chapter_text_index; DROP TABLE chapter_search_rows; DROP TABLE chapter_search_stale;"
           "DROP TABLE chapter_day_words;");

  auto t = Clock::now();
  const bench::LargeBook book = bench::generateLargeBook(*with.db);
  std::printf("generator with the index: 2000 chapters built in %.2f s\n", msSince(t) / 1000);
  t = Clock::now();
  bench::generateLargeBook(*without.db);
  std::printf("generator without:        2000 chapters built in %.2f s\n", msSince(t) / 1000);

  const std::string pid = book.projectId;
  // The book arrives as an import would: every chapter out of date in the
  // index until refreshed, a bounded slice per call. Searches meanwhile
  // read the out-of-date chapters' text (and refresh a slice each).
  {
    const std::string early = piece(mustInvoke(with, "get_chapter", {{"id", book.chapterIds[1998]}})["content"], 1500, 12);
    report("search_book, index not yet built", times(5, [&](int) {
             mustInvoke(with, "search_book", {{"projectId", pid}, {"query", early}});
           }));
  }
  t = Clock::now();
  int calls = 0;
  while (mustInvoke(with, "refresh_search_index", Json::object())["remaining"].get<int64_t>() > 0) ++calls;
  std::printf("index catch-up for 2000 chapters: %.2f s in %d calls of ≤ 500 ms\n", msSince(t) / 1000, calls + 1);
  const std::string late = mustInvoke(with, "get_chapter", {{"id", book.chapterIds[1998]}})["content"];
  const std::string sentence = piece(late, 1500, 12);
  const Json found = mustInvoke(with, "search_book", {{"projectId", pid}, {"query", sentence}});
  std::printf("a sentence of chapter 1,999 (%s): %zu hit(s), first in chapter %d\n", sentence.c_str(),
              found["hits"].size(), found["hits"].empty() ? 0 : found["hits"][0]["seqNo"].get<int>());
  report("search_book, 12 characters", times(50, [&](int) {
           mustInvoke(with, "search_book", {{"projectId", pid}, {"query", sentence}});
         }));
  const std::string three = piece(late, 700, 3);
  const Json threeHits = mustInvoke(with, "search_book", {{"projectId", pid}, {"query", three}});
  std::printf("three characters (%s): %zu hit(s)\n", three.c_str(), threeHits["hits"].size());
  report("search_book, 3 characters", times(50, [&](int) {
           mustInvoke(with, "search_book", {{"projectId", pid}, {"query", three}});
         }));
  // Below a trigram the text is scanned: a pair found in few chapters reads
  // the whole book; a common one stops at the hit limit.
  report("search_book, 2 characters (rare)", times(20, [&](int) {
           mustInvoke(with, "search_book", {{"projectId", pid}, {"query", "龘龘"}});
         }));
  report("search_book, 2 characters (common)", times(20, [&](int) {
           mustInvoke(with, "search_book", {{"projectId", pid}, {"query", piece(late, 100, 2)}});
         }));
  report("search_book, 1 character", times(20, [&](int) {
           mustInvoke(with, "search_book", {{"projectId", pid}, {"query", "的"}});
         }));
  report("preview_replace_book, 3 characters", times(20, [&](int) {
           mustInvoke(with, "preview_replace_book", {{"projectId", pid}, {"query", three}});
         }));
  report("search_bible", times(50, [&](int) {
           mustInvoke(with, "search_bible", {{"projectId", pid}, {"query", piece(late, 10, 2)}});
         }));
  mustInvoke(with, "book_totals", {{"projectId", pid}});  // the first counts every chapter
  report("book_totals", times(50, [&](int) { mustInvoke(with, "book_totals", {{"projectId", pid}}); }));

  // update_chapter in turn on both copies: the same 10,000 字 text as the
  // record benchmark, a different chapter each round.
  std::mt19937 rng(7);
  const std::string big = bench::chineseText(rng, 10000);
  std::vector<double> a, b;
  const std::string idWith = book.chapterIds[1000];
  const std::string idWithout =
      std::get<std::string>(queryScalar(*without.db, "SELECT id FROM chapters WHERE seq_no = 1001").value());
  for (int i = 0; i < 300; ++i) {
    const Json text = big + std::to_string(i);
    auto ta = Clock::now();
    mustInvoke(with, "update_chapter", {{"chapter", {{"id", idWith}, {"content", text}}}});
    a.push_back(msSince(ta));
    auto tb = Clock::now();
    mustInvoke(without, "update_chapter", {{"chapter", {{"id", idWithout}, {"content", text}}}});
    b.push_back(msSince(tb));
  }
  // What the deferred work costs when it is done: one 10,000 字 chapter
  // re-indexed (old text out, new text in).
  std::vector<double> afterSave;
  for (int i = 0; i < 30; ++i) {
    mustInvoke(with, "update_chapter", {{"chapter", {{"id", idWith}, {"content", big + "@" + std::to_string(i)}}}});
    const auto ts = Clock::now();
    mustInvoke(with, "search_book", {{"projectId", pid}, {"query", sentence}});
    afterSave.push_back(msSince(ts));
  }
  report("search_book after a 10,000 字 save", afterSave);
  std::vector<double> reindex;
  for (int i = 0; i < 30; ++i) {
    mustInvoke(with, "update_chapter", {{"chapter", {{"id", idWith}, {"content", big + "#" + std::to_string(i)}}}});
    const auto tr = Clock::now();
    mustInvoke(with, "refresh_search_index", Json::object());
    reindex.push_back(msSince(tr));
  }
  report("re-index one 10,000 字 chapter", reindex);
  report("update_chapter with the index", a);
  report("update_chapter without", b);
  std::printf("update_chapter median ratio: %.3f (target ≤ 1.10)\n", median(a) / median(b));
  const double sizeWith = fileMb(*with.db, withDir / "quillnest.db");
  const double sizeWithout = fileMb(*without.db, withoutDir / "quillnest.db");
  std::printf("database file: %.1f MB with the index, %.1f MB without; ratio %.3f (target ≤ 1.50)\n", sizeWith,
              sizeWithout, sizeWith / sizeWithout);
  if (argc <= 1) std::filesystem::remove_all(dir);
  return 0;
}
