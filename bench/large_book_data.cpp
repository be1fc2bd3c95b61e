// large_book_data <data dir>: writes the 2,000-chapter benchmark book into
// a data directory (quillnest.db with the full schema), makes its first
// chapter 30,000 字 long and adds 5,000 sensitive words, then prints
// {"projectId", "longChapterId"} as one JSON line. Used by the page's
// benchmarks (ui/bench/), which start quillnest on that directory.
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>

#include "host/app_services.h"
#include "db/migrations.h"
#include "kernel/commands.h"
#include "large_book.h"

using namespace qn;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: large_book_data <data dir>\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  App app;
  app.dataDir = dir;
  auto db = Database::open((dir / "quillnest.db").string());
  if (!db.ok() || !prepareConnection(**db).ok()) {
    std::fprintf(stderr, "cannot open the database in %s\n", dir.c_str());
    return 1;
  }
  app.db = std::move(db.value());
  startServices(app);
  const bench::LargeBook book = bench::generateLargeBook(*app.db);

  std::mt19937 rng(11);
  const std::string longText = bench::chineseText(rng, 30000);
  auto r = commandRegistry().invoke(app, "update_chapter",
                                    {{"chapter", {{"id", book.chapterIds[0]}, {"content", longText}}}});
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    return 1;
  }
  // 5,000 distinct words of 2 to 4 characters (every character of the
  // generated text is 3 bytes of UTF-8).
  std::set<std::string> words;
  while (words.size() < 5000) words.insert(bench::chineseText(rng, 8).substr(0, 3 * (2 + rng() % 3)));
  for (const std::string& word : words) {
    auto w = commandRegistry().invoke(app, "upsert_sensitive_word",
                                      {{"word", {{"word", word}, {"category", "通用"}, {"enabled", true}}}});
    if (!w.ok()) {
      std::fprintf(stderr, "%s\n", w.error().c_str());
      return 1;
    }
  }
  std::printf("%s\n", dumpJson(Json{{"projectId", book.projectId}, {"longChapterId", book.chapterIds[0]}}).c_str());
  return 0;
}
