// Retrieval of earlier passages on the large book (2,000 chapters), with
// about 28 passages of about 500 字 per chapter:
//   - recall@8 of planted facts: a name and an object put into one passage
//     of each of 100 random chapters, asked for with an outline that
//     mentions the name — by keywords alone, by vectors alone (the fake
//     embedding of the tests, which carries no meaning: a floor), and fused;
//   - the keyword search's median time over those 100 outlines;
//   - what the keyword index weighs: its share of the database file, and
//     of finalising a chapter outside the model calls (storing a chapter's
//     passages with and without the index).
//
//   retrieval_bench [data dir]   (default: a fresh temporary folder)
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>

#include "bench_support.h"
#include "common/text_measures.h"
#include "db/locked.h"
#include "db/passage_index.h"
#include "fakes/fake_model_service.h"
#include "kernel/commands.h"
#include "large_book.h"
#include "model/embeddings.h"
#include "model/providers.h"
#include "pipeline/finalize.h"
#include "pipeline/retrieval.h"
#include "services/vec_extension.h"
#include "services/vector_index.h"

using namespace qn;
using qn::bench::Clock;
using qn::bench::msSince;

namespace {

constexpr int kPassagesPerChapter = 28;
constexpr int kPlanted = 100;
constexpr int kK = 8;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void must(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
  }
}

template <class R>
R mustOk(R r, const std::string& what) {
  must(r.ok(), what + ": " + (r.ok() ? std::string() : r.error()));
  return r;
}

template <class R>
void mustDo(const R& r, const std::string& what) {
  must(r.ok(), what + ": " + (r.ok() ? std::string() : r.error()));
}

int64_t scalar(Database& db, const std::string& sql) {
  auto r = queryScalar(db, sql);
  return r.ok() && std::holds_alternative<int64_t>(*r) ? std::get<int64_t>(*r) : -1;
}

// Names and objects of characters outside the generator's pool, as a
// book's own names would be.
const char32_t kSurnames[] = U"姜颍祭虢鄢聂阮邝蔺皇甫欧冼苗";
const char32_t kGiven[] = U"婴琰璇瑾珩岚翊晟湛玥瑶骞弈铮桓溪";
const char* kObjects[] = {"青铜鼎", "玄铁剑", "琉璃盏", "鎏金匣", "紫檀匣", "虎符", "玉玦", "铜镜"};

std::string oneChar(char32_t c) {
  std::string s;
  utf8::append(s, c);
  return s;
}

struct Fact {
  size_t chapter;
  int passage;
  std::string name, object;
};

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe");
  setenv("QN_VEC_PATH", (exe.parent_path().parent_path() / "vec0.so").c_str(), 0);
  must(loadVecExtension().ok(), "vec0.so could not be loaded");
  const std::filesystem::path dir = bench::benchDir(argc, argv);
  App app;
  app.configDir = dir / "config";
  must(bench::openBenchApp(app, dir), "database");
  Database& db = *app.db;
  const bench::LargeBook book = bench::generateLargeBook(db);

  // The facts: 100 chapters, one passage each, one name each.
  std::mt19937 rng(2024);
  std::vector<Fact> facts;
  std::set<std::string> names;
  std::vector<size_t> order(book.chapterIds.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  const size_t surnames = sizeof(kSurnames) / sizeof(kSurnames[0]) - 1;
  const size_t given = sizeof(kGiven) / sizeof(kGiven[0]) - 1;
  while (facts.size() < kPlanted) {
    std::string name = oneChar(kSurnames[rng() % surnames]) + oneChar(kGiven[rng() % given]);
    if (rng() % 2) name += oneChar(kGiven[rng() % given]);
    if (!names.insert(name).second) continue;
    facts.push_back({order[facts.size()], static_cast<int>(rng() % kPassagesPerChapter), name,
                     kObjects[rng() % (sizeof(kObjects) / sizeof(kObjects[0]))]});
  }
  std::vector<int> plantedAt(book.chapterIds.size(), -1);
  for (size_t f = 0; f < facts.size(); ++f) plantedAt[facts[f].chapter] = static_cast<int>(f);

  // Passages of every chapter, stored as finalising stores them.
  const auto t0 = Clock::now();
  size_t stored = 0;
  std::vector<std::vector<std::string>> texts(book.chapterIds.size());
  must(db.exec("BEGIN").ok(), "begin");
  for (size_t c = 0; c < book.chapterIds.size(); ++c) {
    for (int p = 0; p < kPassagesPerChapter; ++p) {
      std::string text = bench::chineseText(rng, 480);
      if (plantedAt[c] >= 0 && facts[static_cast<size_t>(plantedAt[c])].passage == p) {
        const Fact& f = facts[static_cast<size_t>(plantedAt[c])];
        text.insert(text.size() / 2, "。" + f.name + "把" + f.object + "交给了掌柜，叮嘱他好生收着。");
      }
      texts[c].push_back(std::move(text));
    }
    std::vector<StoredPassage> rows;
    for (const auto& t : texts[c]) rows.push_back({t, 0, 0});
    mustDo(storeChapterPassages(db, book.projectId, book.chapterIds[c], rows), "store");
    stored += rows.size();
  }
  must(db.exec("COMMIT").ok(), "commit");
  const double storeAllMs = msSince(t0);

  // The fake service as provider, embedding in 8 dimensions.
  test::FakeModelService fake;
  fake.setHandler(test::FakeRoute::Chat,
                  [](const test::RecordedRequest&) { return test::openAiStream({"这是一段两三百字的摘要。"}); });
  auto provider = [&](bool embed) {
    auto added = addProvider(app, {{"kind", "openai_compatible"}, {"label", embed ? "向量服务" : "无向量服务"},
                                   {"base_url", fake.baseUrl() + "/v1"}, {"chat_model", "fake-chat"},
                                   {"embed_model", embed ? "fake-embed" : ""}, {"max_context_tokens", 128000}});
    must(added.ok(), "provider");
    return (*added)["id"].get<std::string>();
  };
  const std::string lexicalProvider = provider(false);
  const std::string vectorProvider = provider(true);
  must(setActiveProvider(app, vectorProvider).ok(), "provider");
  const auto tv = Clock::now();
  for (size_t c = 0; c < book.chapterIds.size(); ++c) {
    auto vectors = mustOk(embedTexts(app, texts[c]), "embed");
    std::vector<IndexedPassage> indexed;
    for (size_t i = 0; i < texts[c].size(); ++i) indexed.push_back({texts[c][i], std::move((*vectors)[i])});
    auto written = withDbLock(&db, [&](Database& d) -> Result<int64_t> {
      QN_TRY(ensureVectorDimension(d, static_cast<int64_t>(indexed.front().embedding.size())));
      return replacePassages(d, {book.projectId, "chapter", book.chapterIds[c]}, std::move(indexed));
    });
    mustDo(written, "vectors");
  }
  const double vectorsMs = msSince(tv);

  // The outlines, as an author writes them: the name, the object, and the
  // ordinary words of a plan around them.
  const char* kOutlines[] = {
      "{n}带着{o}回到城中，众人议论纷纷，他却一言不发，只说明日再去见掌柜。",
      "夜里{n}又想起那件{o}的下落，决定天亮后去铺子里问个明白，顺路打听旧事。",
      "本章{n}重回故地，{o}失而复得，众人各怀心思，为下一卷的争斗埋下伏笔。",
      "{n}与掌柜对质，逼问{o}的来历，掌柜支支吾吾，最后才说出实情。",
  };
  std::vector<std::string> outlines;
  for (size_t i = 0; i < facts.size(); ++i) {
    std::string o = kOutlines[i % (sizeof(kOutlines) / sizeof(kOutlines[0]))];
    o.replace(o.find("{n}"), 3, facts[i].name);
    o.replace(o.find("{o}"), 3, facts[i].object);
    outlines.push_back(std::move(o));
  }
  auto hitAt = [&](const std::vector<pipeline::RetrievedPassage>& got, const Fact& f) {
    for (const auto& p : got) {
      if (p.chapterId == book.chapterIds[f.chapter] && p.text == texts[f.chapter][static_cast<size_t>(f.passage)]) {
        return true;
      }
    }
    return false;
  };

  // Keywords alone (a provider without an embedding model), timed.
  must(setActiveProvider(app, lexicalProvider).ok(), "provider");
  int lexicalHits = 0;
  std::vector<double> lexicalMs;
  for (size_t i = 0; i < facts.size(); ++i) {
    const auto t = Clock::now();
    const pipeline::Retrieval r = pipeline::retrievePassages(app, book.projectId, outlines[i], kK, {});
    lexicalMs.push_back(msSince(t));
    must(r.method == "lexical", "method " + r.method);
    lexicalHits += hitAt(r.passages, facts[i]) ? 1 : 0;
  }

  // Vectors alone, and fused.
  must(setActiveProvider(app, vectorProvider).ok(), "provider");
  int vectorHits = 0, fusedHits = 0;
  std::vector<double> fusedMs;
  for (size_t i = 0; i < facts.size(); ++i) {
    auto q = mustOk(embedTexts(app, {outlines[i]}), "embed probe");
    auto hits = mustOk(withDbLock(&db, [&](Database& d) { return searchPassages(d, book.projectId, (*q)[0], kK); }),
                       "vector search");
    std::vector<pipeline::RetrievedPassage> got;
    for (const auto& h : *hits) got.push_back({h.refId, 0, "", 0, 0, h.text});
    vectorHits += hitAt(got, facts[i]) ? 1 : 0;
    const auto t = Clock::now();
    const pipeline::Retrieval r = pipeline::retrievePassages(app, book.projectId, outlines[i], kK, {});
    fusedMs.push_back(msSince(t));
    must(r.method == "hybrid", "method " + r.method);
    fusedHits += hitAt(r.passages, facts[i]) ? 1 : 0;
  }

  std::printf("passages: %zu over %zu chapters (stored with the keyword index in %.0f ms; vectors of 8 "
              "dimensions in %.0f ms)\n",
              stored, book.chapterIds.size(), storeAllMs, vectorsMs);
  std::printf("recall@%d of %d planted facts: keywords %.2f, vectors (fake embedding, a floor) %.2f, fused %.2f "
              "(target: keywords >= 0.9)\n",
              kK, kPlanted, lexicalHits / double(kPlanted), vectorHits / double(kPlanted),
              fusedHits / double(kPlanted));
  std::printf("keyword retrieval: median %.2f ms, max %.2f ms over %d outlines (target <= 10 ms); hybrid "
              "(with the fake service's embedding request) median %.2f ms\n",
              median(lexicalMs), *std::max_element(lexicalMs.begin(), lexicalMs.end()), kPlanted, median(fusedMs));

  // What the index weighs in the file.
  must(db.exec("PRAGMA wal_checkpoint(TRUNCATE)").ok(), "checkpoint");
  const int64_t pageSize = scalar(db, "PRAGMA page_size");
  const int64_t filePages = scalar(db, "PRAGMA page_count");
  const int64_t indexBytes = scalar(db, "SELECT SUM(pgsize) FROM dbstat WHERE name LIKE 'passage_text_index%'");
  const int64_t passageBytes = scalar(db, "SELECT SUM(pgsize) FROM dbstat WHERE name = 'passages' OR name = 'idx_passages_owner'");
  const int64_t vectorBytes = scalar(db, "SELECT SUM(pgsize) FROM dbstat WHERE name LIKE 'vec_chunks%' OR name = 'chunk_meta' OR name = 'chunk_meta_owner'");
  const double fileMb = static_cast<double>(filePages * pageSize) / 1048576.0;
  std::printf("database %.1f MB: keyword index %.1f MB (%.1f%% of the file; %.0f%% of the passages' own %.1f MB); "
              "vector index %.1f MB\n",
              fileMb, indexBytes / 1048576.0, 100.0 * static_cast<double>(indexBytes) / static_cast<double>(filePages * pageSize),
              100.0 * static_cast<double>(indexBytes) / static_cast<double>(passageBytes), passageBytes / 1048576.0,
              vectorBytes / 1048576.0);

  // Finalising a 10,000 字 chapter (status, summary, passages, roll-up)
  // without an embedding model, outside the model calls; then storing its
  // passages alone, with the index and without it.
  must(setActiveProvider(app, lexicalProvider).ok(), "provider");
  std::string body = bench::chineseText(rng, 10000);
  for (size_t p = body.find('\n'); p != std::string::npos; p = body.find('\n', p + 2)) body.insert(p, "\n");
  const std::string chapterId = book.chapterIds.back();
  must(commandRegistry().invoke(app, "update_chapter", {{"chapter", {{"id", chapterId}, {"content", body}}}}).ok(),
       "update");
  const Json chapter = *mustOk(commandRegistry().invoke(app, "get_chapter", {{"id", chapterId}}), "get");
  std::vector<double> outside;
  for (int run = 0; run < 6; ++run) {
    double modelMs = 0;
    const auto t = Clock::now();
    auto done = pipeline::finalizeChapter(app, book.projectId, chapter, {}, &modelMs);
    const double total = msSince(t);
    must(done.ok() && done->passages.has_value(), "finalize");
    if (run > 0) outside.push_back(total - modelMs);  // the first writes the arc over the book
  }
  const std::vector<StoredPassage> placed = placePassages(body, pipeline::chunkText(body));
  auto storeRuns = [&](int count = 15) {
    std::vector<double> runs;
    for (int run = 0; run < count; ++run) {
      const auto t = Clock::now();
      mustDo(withDbLock(&db, [&](Database& d) { return storeChapterPassages(d, book.projectId, chapterId, placed); }),
             "store");
      runs.push_back(msSince(t));
    }
    double sum = 0;
    for (double r : runs) sum += r;
    return std::make_pair(median(runs), sum / static_cast<double>(runs.size()));
  };
  // The index's merge setting: how much merging each write pays for, and
  // what the segments left cost a search (the default, 4, first).
  double withIndex = 0;
  for (int merge : {4, 8, 16}) {
    must(db.exec("INSERT INTO passage_text_index (passage_text_index, rank) VALUES ('automerge', " +
                 std::to_string(merge) + ")").ok(), "automerge");
    const auto [med, mean] = storeRuns(48);
    if (merge == 4) withIndex = med;
    std::vector<double> searchMs;
    for (const auto& o : outlines) {
      const auto t = Clock::now();
      mustDo(withDbLock(&db, [&](Database& d) { return searchPassagesByWords(d, book.projectId, o, kK); }), "search");
      searchMs.push_back(msSince(t));
    }
    std::printf("automerge %d: storing a chapter's passages median %.2f ms, mean %.2f ms over 48 writes; keyword "
                "search median %.2f ms\n", merge, med, mean, median(searchMs));
  }
  must(db.exec("INSERT INTO passage_text_index (passage_text_index, rank) VALUES ('automerge', 4)").ok(), "automerge");
  // The probe's pair cap: an outline with long key details.
  for (int extra : {100, 400}) {
    std::vector<double> ms;
    for (size_t i = 0; i < 20; ++i) {
      const std::string probe = outlines[i] + bench::chineseText(rng, extra);
      const auto t = Clock::now();
      mustDo(withDbLock(&db, [&](Database& d) { return searchPassagesByWords(d, book.projectId, probe, kK); }), "search");
      ms.push_back(msSince(t));
    }
    std::printf("keyword search of an outline with %d more characters: median %.2f ms (pairs searched at most %zu)\n",
                extra, median(ms), kMaxProbePairs);
  }
  must(db.exec("DROP TRIGGER passages_ai; DROP TRIGGER passages_ad;").ok(), "drop triggers");
  const double withoutIndex = storeRuns().first;
  std::printf("finalising a 10,000 字 chapter (%zu passages) without an embedding model: median %.1f ms outside "
              "the model calls; storing its passages %.2f ms with the keyword index, %.2f ms without: the index "
              "adds %.2f ms (%.1f%% of finalising; target <= 10%%)\n",
              placed.size(), median(outside), withIndex, withoutIndex, withIndex - withoutIndex,
              100.0 * (withIndex - withoutIndex) / median(outside));
  return 0;
}
