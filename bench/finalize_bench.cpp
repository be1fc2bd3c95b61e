// Finalisation and proposal acceptance on the large book, with the fake
// model service answering at once:
//   - finalising a chapter of 10,000 字 (status, summary, passages, roll-up,
//     extraction): the time spent outside the model calls;
//   - accepting 200 pending proposals of mixed types at once: its time, and
//     the calling thread's CPU time (the command runs on it), which a loaded
//     machine disturbs far less when two builds are compared.
//
// The model calls' own time is measured where it happens: every chat
// request's round trip is added up inside the run, and the embedding
// request (one per finalisation) is timed on its own with the same passages
// just before each run and subtracted.
//
//   finalize_bench [data dir]   (default: a fresh temporary folder)
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "fakes/fake_model_service.h"
#include "kernel/commands.h"
#include "bench_support.h"
#include "large_book.h"
#include "model/embeddings.h"
#include "model/providers.h"
#include "pipeline/extraction.h"
#include "pipeline/finalize.h"
#include "pipeline/records.h"
#include "common/text_measures.h"
#include "services/vec_extension.h"

using namespace qn;
using qn::bench::Clock;
using qn::bench::msSince;

namespace {

// The calling thread's CPU time: on a loaded machine it tells the work of a
// call apart from the time spent waiting for a core.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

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

Json call(App& app, const std::string& name, const Json& args) {
  auto r = commandRegistry().invoke(app, name, args);
  must(r.ok(), name + ": " + (r.ok() ? "" : r.error()));
  return *r;
}

}  // namespace

int main(int argc, char** argv) {
  // vec0.so: $QN_VEC_PATH, else the build directory's copy (../vec0.so).
  const std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe");
  setenv("QN_VEC_PATH", (exe.parent_path().parent_path() / "vec0.so").c_str(), 0);
  must(loadVecExtension().ok(), "vec0.so could not be loaded");
  const std::filesystem::path dir = bench::benchDir(argc, argv);
  App app;
  app.configDir = dir / "config";
  must(bench::openBenchApp(app, dir), "database");
  const bench::LargeBook book = bench::generateLargeBook(*app.db);
  const Json characters = call(app, "list_characters", {{"projectId", book.projectId}});
  const std::string hero = characters[0]["name"];
  const std::string friendName = characters[1]["name"];

  // The fake service: summaries, and an extraction answer of a few facts.
  test::FakeModelService fake;
  const Json extraction = Json::array(
      {{{"target_type", "character"}, {"target_label", hero}, {"change_summary", "受伤"},
        {"change", {{"current_state_merge", {{"伤势", "左臂骨折"}}}}}},
       {{"target_type", "relationship"}, {"target_label", ""}, {"change_summary", "结盟"},
        {"change", {{"a", hero}, {"b", friendName}, {"relation_type", "盟友"}, {"status", "同盟"}}}},
       {{"target_type", "new_character"}, {"target_label", "黑袍人"}, {"change_summary", "黑袍人登场"},
        {"change", {{"name", "黑袍人"}, {"relations", {{{"b", hero}, {"relation_type", "宿敌"}}}}}}},
       {{"target_type", "foreshadowing"}, {"target_label", "古镜"}, {"change_summary", "古镜异动"},
        {"change", {{"title", "古镜"}, {"description", "镜面裂开"}}}}});
  fake.setHandler(test::FakeRoute::Chat, [&](const test::RecordedRequest& r) {
    const std::string body = r.body;
    if (body.find("设定提取器") != std::string::npos) return test::openAiStream({"```json\n" + extraction.dump() + "\n```"});
    return test::openAiStream({"这是一段两三百字的摘要。"});
  });
  fake.setEmbeddingDim(1024);
  auto provider = addProvider(app, {{"kind", "openai_compatible"}, {"label", "基准服务"},
                                    {"base_url", fake.baseUrl() + "/v1"}, {"chat_model", "fake-chat"},
                                    {"embed_model", "fake-embed"}, {"max_context_tokens", 128000}});
  must(provider.ok() && setActiveProvider(app, (*provider)["id"].get<std::string>()).ok(), "provider");

  // A draft chapter of 10,000 字 in paragraphs.
  std::mt19937 rng(7);
  std::string body = bench::chineseText(rng, 10000);
  for (size_t p = body.find('\n'); p != std::string::npos; p = body.find('\n', p + 2)) body.insert(p, "\n");
  const std::string chapterId = book.chapterIds.back();
  call(app, "update_chapter", {{"chapter", {{"id", chapterId}, {"content", body}}}});
  auto loaded = pipeline::loadChapter(app, chapterId);
  must(loaded.ok(), "get_chapter");
  const Chapter chapter = *loaded;

  // The passages, for timing the embedding request on its own.
  const auto passages = pipeline::chunkText(body);
  std::vector<double> embedRuns;

  if (getenv("QN_BENCH_STEPS")) {
    for (const char* cmd : {"list_chapter_heads", "list_summaries", "list_characters", "list_world_settings"}) {
      std::vector<double> runs;
      Json rows;
      for (int i = 0; i < 5; ++i) {
        const auto t = Clock::now();
        rows = call(app, cmd, {{"projectId", book.projectId}});
        runs.push_back(msSince(t));
      }
      std::fprintf(stderr, "  %s: %zu rows, %.1f ms\n", cmd, rows.size(), median(runs));
    }
  }
  std::vector<double> outside;
  double firstOutside = 0, firstTotal = 0;
  size_t created = 0;
  for (int run = 0; run < 8; ++run) {
    // The embedding request of this run, timed just before it on its own.
    const auto e = Clock::now();
    must(embedTexts(app, passages).ok(), "embedding");
    const double embedMs = msSince(e);
    embedRuns.push_back(embedMs);
    double modelMs = 0;
    const auto t = Clock::now();
    std::vector<std::pair<std::string, double>> marks;
    auto done = pipeline::finalizeChapter(
        app, book.projectId, chapter,
        [&](const std::string& step, const std::string&) { marks.emplace_back(step, msSince(t)); }, &modelMs);
    marks.emplace_back("end", msSince(t));
    if (getenv("QN_BENCH_STEPS")) {
      for (size_t i = 0; i + 1 < marks.size(); ++i) {
        std::fprintf(stderr, "  %s %.1f ms", marks[i].first.c_str(), marks[i + 1].second - marks[i].second);
      }
      std::fprintf(stderr, " (model %.1f ms)\n", modelMs);
    }
    must(done.ok(), "finalize: " + (done.ok() ? std::string() : done.error()));
    must(done->passages == passages.size(), "passages were not indexed");
    auto voided = pipeline::voidPendingProposals(app, book.projectId, chapterId);
    must(voided.ok(), "void");
    auto made = pipeline::extractProposals(app, book.projectId, done->chapter, &modelMs);
    must(made.ok(), "extract");
    const double total = msSince(t);
    const double local = total - modelMs - embedMs;
    created = made->size();
    if (run == 0) {
      firstOutside = local;
      firstTotal = total;
    } else {
      outside.push_back(local);
    }
  }
  std::printf("finalise 10,000 字 chapter, large book (%zu passages, %zu proposals): outside the model calls "
              "median %.1f ms over re-finalisations (target ≤ 100 ms); first run (writes the arc over 1,993 "
              "chapters) %.1f ms of %.1f ms; embedding request median %.1f ms\n",
              passages.size(), created, median(outside), firstOutside, firstTotal, median(embedRuns));

  // Accept-all of 200 pending proposals of every type.
  std::vector<double> acceptRuns, acceptCpu;
  for (int run = 0; run < 5; ++run) {
    for (const auto& p : call(app, "list_proposals", {{"projectId", book.projectId}, {"status", "pending"}})) {
      call(app, "set_proposal_status", {{"id", p["id"]}, {"status", "rejected"}});
    }
    for (int i = 0; i < 200; ++i) {
      const std::string tag = std::to_string(run) + "-" + std::to_string(i);
      const std::string target = characters[static_cast<size_t>(i % 100)]["id"];
      Json p{{"project_id", book.projectId}, {"source_chapter_id", chapterId}, {"change_summary", "变化" + tag}};
      switch (i % 5) {
        case 0:
          p["target_type"] = "character";
          p["target_id"] = target;
          p["proposed_change"] = {{"current_state_merge", {{"状态", tag}}}, {"goals", "目标" + tag}};
          break;
        case 1:
          p["target_type"] = "new_character";
          p["target_label"] = "新人" + tag;
          p["proposed_change"] = {{"name", "新人" + tag}, {"role_type", "supporting"}, {"current_state", {{"身份", "散修"}}}};
          break;
        case 2:
          p["target_type"] = "relationship";
          p["proposed_change"] = {{"relation_update", {{"character_a_id", "new:新人" + std::to_string(run) + "-" +
                                                                              std::to_string(i - 1)},
                                                       {"character_b_id", target},
                                                       {"relation_type", "同门"},
                                                       {"status", ""}}}};
          break;
        case 3:
          p["target_type"] = "relationship";
          p["proposed_change"] = {{"relation_update", {{"character_a_id", target},
                                                       {"character_b_id", characters[static_cast<size_t>(i % 100 + 100)]["id"]},
                                                       {"relation_type", "旧识"},
                                                       {"status", tag}}}};
          break;
        default:
          p["target_type"] = "foreshadowing";
          p["target_label"] = "伏笔" + tag;
          p["proposed_change"] = {{"title", "伏笔" + tag}, {"description", "描述"}};
      }
      call(app, "create_proposal", {{"proposal", p}});
    }
    const double cpu = threadCpuMs();
    const auto t = Clock::now();
    const Json r = call(app, "accept_all_proposals", {{"projectId", book.projectId}});
    acceptRuns.push_back(msSince(t));
    acceptCpu.push_back(threadCpuMs() - cpu);
    std::fprintf(stderr, "accept-all run %d: %.1f ms (CPU %.1f ms)\n", run, acceptRuns.back(), acceptCpu.back());
    must(r["accepted"] == 200, "accept_all accepted " + r["accepted"].dump() + ": " + r["failures"].dump().substr(0, 300));
  }
  std::printf("accept_all_proposals, 200 pending of five types, large book: median %.1f ms (target ≤ 200 ms), "
              "CPU median %.1f ms\n",
              median(acceptRuns), median(acceptCpu));

  app.tasks.reset();
  if (argc <= 1) std::filesystem::remove_all(dir);
  return 0;
}
