// Retrieval of earlier passages on the large book (2,000 chapters), with
// about 28 passages of about 500 字 per chapter:
//   - recall@8 of planted facts: a name and an object put into one passage
//     of each of 100 random chapters, asked for with the context's probe
//     (an outline that mentions the name, half of them the object too, and
//     key details) — by keywords alone, by vectors alone (the fake
//     embedding of the tests, which carries no meaning: a floor), and fused;
//   - the keyword search's median time over those 100 probes, and over
//     probes with longer key details;
//   - what the keyword index weighs: its share of the database file, what
//     it adds to finalising a chapter outside the model calls (storing a
//     chapter's passages with and without the index's queue, for a chapter
//     finalised the first time and again after an edit), and what writing
//     the queued passages into the index costs after finalising returns.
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
#include "pipeline/context.h"
#include "pipeline/finalize.h"
#include "pipeline/records.h"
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

  // Passages of every chapter, stored as finalising and the memory build
  // store them: a chapter at a time, each chapter's index written after it
  // in a transaction of its own (one transaction over the whole book would
  // leave the index in the few segments of a bulk load, which no
  // chapter-by-chapter book has).
  const auto t0 = Clock::now();
  size_t stored = 0;
  std::vector<std::vector<std::string>> texts(book.chapterIds.size());
  for (size_t c = 0; c < book.chapterIds.size(); ++c) {
    for (int p = 0; p < kPassagesPerChapter; ++p) {
      std::string text = bench::chineseText(rng, 480);
      if (plantedAt[c] >= 0 && facts[static_cast<size_t>(plantedAt[c])].passage == p) {
        const Fact& f = facts[static_cast<size_t>(plantedAt[c])];
        // After a sentence near the middle (a byte offset there may fall
        // inside a character, and the passage read back would differ).
        size_t at = text.find("。", text.size() / 2);
        at = at == std::string::npos ? text.size() : at + std::string("。").size();
        text.insert(at, f.name + "把" + f.object + "交给了掌柜，叮嘱他好生收着。");
      }
      texts[c].push_back(std::move(text));
    }
    std::vector<StoredPassage> rows;
    for (const auto& t : texts[c]) rows.push_back({t, 0, 0});
    mustDo(storeChapterPassages(db, book.projectId, book.chapterIds[c], rows), "store");
    mustDo(indexQueuedPassages(db, kWholeQueue), "index");
    stored += rows.size();
  }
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

  // The probes, built as the context builds its own (outline, then key
  // details): an outline as an author writes it, the name, in half of them
  // the object too, and the ordinary words of a plan around them; key
  // details of the book's kind (ordinary words only, as the large book's
  // chapters hold).
  const char* kOutlines[] = {
      "{n}带着{o}回到城中，众人议论纷纷，他却一言不发，只说明日再去见掌柜。",
      "夜里{n}又想起那件旧事，决定天亮后去铺子里问个明白，顺路打听消息。",
      "本章{n}重回故地，{o}失而复得，众人各怀心思，为下一卷的争斗埋下伏笔。",
      "{n}与掌柜对质，逼问当年的来历，掌柜支支吾吾，最后才说出实情。",
  };
  std::vector<std::string> outlines;
  int nameOnly = 0;
  std::vector<bool> withObject;
  for (size_t i = 0; i < facts.size(); ++i) {
    std::string o = kOutlines[i % (sizeof(kOutlines) / sizeof(kOutlines[0]))];
    o.replace(o.find("{n}"), 3, facts[i].name);
    const size_t at = o.find("{o}");
    withObject.push_back(at != std::string::npos);
    if (at != std::string::npos) o.replace(at, 3, facts[i].object);
    else ++nameOnly;
    outlines.push_back(pipeline::probeText(o, bench::chineseText(rng, 60)));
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
  int lexicalHits = 0, lexicalNameOnlyHits = 0;
  std::vector<double> lexicalMs;
  for (size_t i = 0; i < facts.size(); ++i) {
    const auto t = Clock::now();
    const pipeline::Retrieval r = pipeline::retrievePassages(app, book.projectId, outlines[i], kK, {});
    lexicalMs.push_back(msSince(t));
    must(r.method == "lexical", "method " + r.method);
    const bool hit = hitAt(r.passages, facts[i]);
    lexicalHits += hit ? 1 : 0;
    lexicalNameOnlyHits += hit && !withObject[i] ? 1 : 0;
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
  std::printf("recall@%d of %d planted facts: keywords %.2f (%.2f of the %d outlines naming no object), vectors "
              "(fake embedding, a floor) %.2f, fused %.2f (target: keywords >= 0.9)\n",
              kK, kPlanted, lexicalHits / double(kPlanted), lexicalNameOnlyHits / double(nameOnly), nameOnly,
              vectorHits / double(kPlanted), fusedHits / double(kPlanted));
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
  // without an embedding model, outside the model calls, each time on text
  // the index has not seen (a chapter finalised for the first time); then
  // storing a chapter's passages alone, with the index and without it, as a
  // first finalisation (all text new) and as a re-finalisation after one
  // paragraph was rewritten.
  must(setActiveProvider(app, lexicalProvider).ok(), "provider");
  auto chapterBody = [&]() {
    std::string body = bench::chineseText(rng, 10000);
    for (size_t p = body.find('\n'); p != std::string::npos; p = body.find('\n', p + 2)) body.insert(p, "\n");
    return body;
  };
  const std::string chapterId = book.chapterIds.back();
  std::vector<double> outside;
  for (int run = 0; run < 7; ++run) {
    must(commandRegistry().invoke(app, "update_chapter", {{"chapter", {{"id", chapterId}, {"content", chapterBody()}}}})
             .ok(), "update");
    auto chapter = pipeline::loadChapter(app, chapterId);
    must(chapter.ok(), "get");
    double modelMs = 0;
    const auto t = Clock::now();
    auto done = pipeline::finalizeChapter(app, book.projectId, *chapter, {}, &modelMs);
    const double total = msSince(t);
    must(done.ok() && done->passages.has_value(), "finalize");
    if (run > 0) outside.push_back(total - modelMs);  // the first writes the arc over the book
    // The index written behind it (the finalise job's writer, while the
    // proposals are extracted) before the next run is timed.
    mustDo(withDbLock(&db, [&](Database& d) { return indexQueuedPassages(d, kWholeQueue); }), "index");
  }
  constexpr int kBodies = 16;
  std::vector<std::vector<StoredPassage>> firstTime, edited;
  for (int i = 0; i < kBodies; ++i) {
    const std::string body = chapterBody();
    firstTime.push_back(placePassages(body, pipeline::chunkText(body)));
    // The same chapter with its third paragraph rewritten.
    std::string changed = body;
    size_t at = 0;
    for (int p = 0; p < 2 && at != std::string::npos; ++p) at = changed.find("\n\n", at + 2);
    const size_t stop = changed.find("\n\n", at + 2);
    if (at != std::string::npos && stop != std::string::npos) changed.replace(at + 2, stop - at - 2, bench::chineseText(rng, 150));
    edited.push_back(placePassages(changed, pipeline::chunkText(changed)));
  }
  // Median time of storing each set once as a new chapter's passages, and
  // of storing each set's edit over it; each followed by writing what was
  // queued into the index, as the background does after finalising.
  int fresh = 0;
  struct StoreTimes {
    double first = 0, again = 0, indexFirst = 0, indexAgain = 0;
  };
  auto storeRuns = [&]() {
    std::vector<double> first, again, indexFirst, indexAgain;
    auto index = [&](std::vector<double>& into) {
      const auto t = Clock::now();
      mustDo(withDbLock(&db, [&](Database& d) { return indexQueuedPassages(d, kWholeQueue); }), "index");
      into.push_back(msSince(t));
    };
    for (int i = 0; i < kBodies; ++i) {
      const std::string id = "bench-new-chapter-" + std::to_string(fresh++);
      auto t = Clock::now();
      mustDo(withDbLock(&db, [&](Database& d) { return storeChapterPassages(d, book.projectId, id, firstTime[static_cast<size_t>(i)]); }),
             "store");
      first.push_back(msSince(t));
      index(indexFirst);
      t = Clock::now();
      mustDo(withDbLock(&db, [&](Database& d) { return storeChapterPassages(d, book.projectId, id, edited[static_cast<size_t>(i)]); }),
             "store");
      again.push_back(msSince(t));
      index(indexAgain);
    }
    return StoreTimes{median(first), median(again), median(indexFirst), median(indexAgain)};
  };
  const StoreTimes with = storeRuns();
  // The probe's pair cap: an outline with long key details.
  for (int extra : {100, 400}) {
    std::vector<double> ms;
    for (size_t i = 0; i < 20; ++i) {
      const std::string probe = outlines[i] + bench::chineseText(rng, extra);
      const auto t = Clock::now();
      mustDo(withDbLock(&db, [&](Database& d) { return searchPassagesByWords(d, book.projectId, probe, kK); }), "search");
      ms.push_back(msSince(t));
    }
    std::printf("keyword search of a probe with %d more characters of key details: median %.2f ms (pairs looked up "
                "at most %zu, searched at most %zu)\n",
                extra, median(ms), kMaxLookedUpPairs, kMaxProbePairs);
  }
  must(db.exec("DROP TRIGGER passages_ai; DROP TRIGGER passages_ad;").ok(), "drop triggers");
  const StoreTimes without = storeRuns();
  const double added = with.first - without.first;
  const double base = median(outside) - added;  // finalising as it would be without the index
  std::printf("finalising a 10,000 字 chapter (%zu passages) without an embedding model: median %.1f ms outside "
              "the model calls; storing a new chapter's passages %.2f ms with the keyword index's queue, %.2f ms "
              "without the index: the index adds %.2f ms (%.1f%% to finalising without it; target <= 10%%); "
              "re-storing after one paragraph's edit %.2f ms with the queue, %.2f ms without (adds %.1f%%)\n",
              firstTime.front().size(), median(outside), with.first, without.first, added, 100.0 * added / base,
              with.again, without.again, 100.0 * (with.again - without.again) / base);
  std::printf("writing the queued passages into the keyword index after finalising returns (in the background, "
              "or at the next search): %.2f ms for a new chapter (%.1f%% of finalising, were it written inside), "
              "%.2f ms after one paragraph's edit\n",
              with.indexFirst, 100.0 * with.indexFirst / base, with.indexAgain);
  return 0;
}
