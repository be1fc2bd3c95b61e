#include "pipeline/memory_build.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <unordered_map>

#include "common/ids.h"
#include "common/jstext.h"
#include "kernel/events.h"
#include "model/embeddings.h"
#include "model/usage.h"
#include "pipeline/extraction.h"
#include "pipeline/finalize.h"
#include "db/bible_store.h"
#include "db/book_store.h"
#include "db/locked.h"
#include "db/proposal_store.h"
#include "db/transaction.h"
#include "pipeline/log.h"
#include "pipeline/memory_run.h"
#include "pipeline/passage_indexing.h"
#include "assist/prompt_text.h"
#include "pipeline/records.h"
#include "pipeline/summaries.h"
#include "common/text_measures.h"

namespace qn::pipeline {

namespace {

// What the answers are expected to weigh, in tokens: the prompts ask for
// 200–400 characters of chapter summary, 500–800 of arc summary and
// 300–500 of book summary; an extraction answer is a short JSON list.
constexpr int64_t kChapterSummaryOut = 420;
constexpr int64_t kArcSummaryOut = 840;
constexpr int64_t kBookSummaryOut = 525;
constexpr int64_t kExtractionOut = 600;
// A request's fixed cost and a typical service's output rate, for the time
// estimate before any chapter has been timed.
constexpr double kSecondsPerCall = 4.0;
constexpr double kOutputTokensPerSecond = 30.0;
// The book summary is rewritten by every chapter's roll-up, and only the
// last one is ever read: a build writes it every kBookEvery chapters and at
// the end (the same materials, so the same summary, as finalising the last
// chapter gives), sparing a third of the requests of a long book.
constexpr size_t kBookEvery = 20;

std::string stateKey(const std::string& projectId) { return "memory_build." + projectId; }

std::optional<int64_t> optInt(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<int64_t>();
}

bool optBool(const Json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

// What a run needs of a chapter before reading it.
struct RunHead {
  std::string id;
  int64_t seqNo = 0;
  int64_t wordCount = 0;
};

// The book's chapter heads (list_chapter_heads, whose stored counts spare
// reading every text) in seq_no order.
Result<std::vector<RunHead>> headsInOrder(App& app, const std::string& projectId) {
  QN_ASSIGN_OR_RETURN(Json heads, chapterHeadsOf(app, projectId));
  auto integer = [](const Json& h, const char* key) {
    auto it = h.find(key);
    return it != h.end() && it->is_number_integer() ? it->get<int64_t>() : int64_t{0};
  };
  std::vector<RunHead> out;
  out.reserve(heads.size());
  for (const auto& h : heads) out.push_back({field(h, "id"), integer(h, "seq_no"), integer(h, "word_count")});
  std::stable_sort(out.begin(), out.end(), [](const RunHead& a, const RunHead& b) { return a.seqNo < b.seqNo; });
  return out;
}

// The chapters with text in [from, to] (either end open), in order.
std::vector<RunHead> chaptersInRange(const std::vector<RunHead>& heads, std::optional<int64_t> from,
                                     std::optional<int64_t> to) {
  std::vector<RunHead> out;
  for (const auto& h : heads) {
    if ((from && h.seqNo < *from) || (to && h.seqNo > *to)) continue;
    if (h.wordCount <= 0) continue;
    out.push_back(h);
  }
  return out;
}

Result<std::optional<MemoryRun>> loadRun(App& app, const std::string& projectId) {
  QN_ASSIGN_OR_RETURN(std::optional<std::string> raw, kvGet(app, stateKey(projectId)));
  if (!raw) return std::optional<MemoryRun>();
  return readMemoryRun(*raw);
}

Status saveRun(App& app, MemoryRun& run) {
  run.updatedAt = nowMs();
  QN_TRY(kvSet(app, stateKey(run.projectId), writeMemoryRun(run)));
  return okStatus();
}

// Whether a memory build runs (for this book, when one is named).
bool jobRunning(App& app, const std::string& projectId = "") {
  for (const auto& t : tasksOf(app).list()) {
    if (t.value("kind", "") != kMemoryBuildKind || t.value("status", "") != "running") continue;
    if (projectId.empty() || (t["projectId"].is_string() && t["projectId"].get<std::string>() == projectId)) return true;
  }
  return false;
}

// ---- the estimate ----

// The roll-up rules played forward: which arc and book requests a run over
// `run` (in order) would make, given the book's stored summaries.
struct RollUpCount {
  int64_t arcs = 0, books = 0, arcIn = 0, bookIn = 0;
};

RollUpCount countRollUps(const std::vector<RunHead>& heads, const std::vector<Summary>& summaries,
                         const std::vector<std::string>& run) {
  std::unordered_map<std::string, size_t> position;
  for (size_t i = 0; i < heads.size(); ++i) position[heads[i].id] = i;
  std::vector<char> summarised(heads.size(), 0), covered(heads.size(), 0);
  size_t arcCount = 0;
  for (const auto& s : summaries) {
    static const Json kNone = Json::array();
    const Json& scope = s.scopeRefIds.is_array() ? s.scopeRefIds : kNone;
    const std::string& level = s.level;
    if (level == "arc") ++arcCount;
    for (const auto& id : scope) {
      if (!id.is_string()) continue;
      auto p = position.find(id.get<std::string>());
      if (p == position.end()) continue;
      if (level == "chapter") summarised[p->second] = 1;
      if (level == "arc") covered[p->second] = 1;
      if (level == "chapter") break;  // the first scope id is the chapter
    }
  }
  const int64_t line = kChapterSummaryOut + 8;
  const size_t window = static_cast<size_t>(kRecentWindow);
  // The summarised chapters in book order are `done`; the roll-up looks at
  // the older ones (all but the newest kRecentWindow) not yet covered by an
  // arc. Played forward chapter by chapter over a book of tens of thousands,
  // listing them anew each time would be quadratic: instead a Fenwick tree
  // over book positions counts the summarised ones (and finds the last older
  // one), a second counts those not covered, and the uncovered positions are
  // kept in order so that an arc's covering visits each chapter once.
  struct Counts {
    std::vector<int64_t> tree;
    explicit Counts(size_t n) : tree(n + 1, 0) {}
    void add(size_t i, int64_t d) {
      for (++i; i < tree.size(); i += i & (~i + 1)) tree[i] += d;
    }
    int64_t prefix(size_t n) const {  // over positions [0, n)
      int64_t s = 0;
      for (; n > 0; n -= n & (~n + 1)) s += tree[n];
      return s;
    }
    // The number of positions holding the first k counted ones.
    size_t span(int64_t k) const {
      size_t pos = 0;
      size_t step = 1;
      while (step * 2 < tree.size()) step *= 2;
      for (; step > 0; step /= 2) {
        if (pos + step < tree.size() && tree[pos + step] < k) {
          pos += step;
          k -= tree[pos];
        }
      }
      return pos + 1;
    }
  };
  Counts summarisedAt(heads.size()), uncoveredAt(heads.size());
  std::set<size_t> uncoveredSet;
  size_t doneCount = 0;
  auto markSummarised = [&](size_t i) {
    if (summarised[i] == 2) return;
    summarised[i] = 2;
    ++doneCount;
    summarisedAt.add(i, 1);
    if (!covered[i]) {
      uncoveredAt.add(i, 1);
      uncoveredSet.insert(i);
    }
  };
  for (size_t i = 0; i < heads.size(); ++i) {
    if (summarised[i]) markSummarised(i);
  }
  RollUpCount n;
  for (size_t k = 0; k < run.size(); ++k) {
    const std::string& id = run[k];
    const bool bookNow = (k + 1) % kBookEvery == 0 || k + 1 == run.size();
    auto p = position.find(id);
    if (p == position.end()) continue;
    markSummarised(p->second);
    const size_t older = doneCount > window ? doneCount - window : 0;
    // Positions [0, end) hold exactly the older summarised chapters.
    const size_t end = older == 0 ? 0 : summarisedAt.span(static_cast<int64_t>(older));
    const auto uncovered = static_cast<size_t>(uncoveredAt.prefix(end));
    const size_t arcsBefore = arcCount;
    if (uncovered >= window || (arcCount == 0 && older >= 3)) {
      ++n.arcs;
      n.arcIn += static_cast<int64_t>(uncovered) * line + 60;
      while (!uncoveredSet.empty() && *uncoveredSet.begin() < end) {
        const size_t i = *uncoveredSet.begin();
        uncoveredSet.erase(uncoveredSet.begin());
        covered[i] = 1;
        uncoveredAt.add(i, -1);
      }
      ++arcCount;
    }
    if (bookNow && (arcsBefore > 0 || doneCount >= window)) {
      ++n.books;
      n.bookIn += static_cast<int64_t>(arcsBefore) * kArcSummaryOut +
                  static_cast<int64_t>(std::min(doneCount, window)) * line + 60;
    }
  }
  return n;
}

// Why the run must pause for the usage limits before its next chapter: the
// day's limit, or the run's own (its spend since `sinceMs`). A limit that
// cannot be read stops nothing.
std::optional<std::string> usageLimitReason(App& app, const std::string& projectId, int64_t sinceMs) {
  auto daily = dailyLimitReached(app);
  if (daily.ok() && *daily) return *daily;
  auto run = memoryBuildLimitReached(app, projectId, sinceMs);
  if (run.ok() && *run) return *run;
  return std::nullopt;
}

// ---- progress ----

// The chapter being built, as progress names it.
struct CurrentChapter {
  std::string chapterId;
  std::string title;
  std::optional<int64_t> seqNo;  // null when the chapter could not be read

  Json toJson() const {
    return Json{{"chapterId", chapterId}, {"chapterTitle", title}, {"seqNo", seqNo ? Json(*seqNo) : Json(nullptr)}};
  }
  // "第N章《title》".
  std::string label() const {
    return (seqNo ? "第" + std::to_string(*seqNo) + "章" : std::string()) + "《" + title + "》";
  }
};

struct Progress {
  TaskContext& ctx;
  MemoryRun& run;
  std::optional<CurrentChapter> current = {};
  std::string step = {};

  int64_t total() const { return run.size() - run.segmentFrom; }
  int64_t doneCount() const { return run.next - run.segmentFrom; }

  // Seconds left: the chapters still to do at the pace measured so far.
  int64_t etaSeconds(double fallbackPerChapter) const {
    const int64_t left = total() - doneCount();
    double per = fallbackPerChapter;
    if (run.chapterMsCount > 0) per = run.chapterMsSum / 1000.0 / static_cast<double>(run.chapterMsCount);
    return static_cast<int64_t>(per * static_cast<double>(left) + 0.5);
  }

  void publish(const std::string& message, double fallbackPerChapter) {
    Json extra = current ? current->toJson() : Json::object();
    extra["done"] = doneCount();
    extra["total"] = total();
    extra["etaSeconds"] = etaSeconds(fallbackPerChapter);
    extra["failed"] = failuresJson(run.failed);
    extra["built"] = run.built;
    extra["proposals"] = run.proposals;
    extra["markFinal"] = run.markFinal;
    ctx.setProgress(step.empty() ? "chapter" : step, message, extra);
  }
};

}  // namespace

// ---- commands ----

Result<Json> estimateMemoryBuild(App& app, const Json& args) {
  const std::string projectId = args.at("projectId").get<std::string>();
  QN_ASSIGN_OR_RETURN(std::vector<RunHead> heads, headsInOrder(app, projectId));
  const std::vector<RunHead> range = chaptersInRange(heads, optInt(args, "fromSeq"), optInt(args, "toSeq"));
  std::set<std::string> wanted;
  std::vector<std::string> run;
  for (const auto& h : range) {
    wanted.insert(h.id);
    run.push_back(h.id);
  }

  // The bible, the chapters of the range and the summaries as one moment
  // of the book.
  struct Materials {
    std::vector<Character> characters;
    std::vector<WorldEntry> world;
    std::vector<Chapter> chapters;  // the whole book, only when the range holds any
    std::vector<Summary> summaries;
  };
  QN_ASSIGN_OR_RETURN(Materials m, withDbLock(app.db.get(), [&](Database& db) -> Result<Materials> {
    return inTransaction(db, Transaction::Mode::Deferred, [&]() -> Result<Materials> {
      Materials out;
      QN_ASSIGN_OR_RETURN(out.characters, store::listCharacters(db, projectId));
      QN_ASSIGN_OR_RETURN(out.world, store::listWorld(db, projectId));
      if (!wanted.empty()) {
        QN_ASSIGN_OR_RETURN(out.chapters, store::listChapters(db, projectId));
      }
      QN_ASSIGN_OR_RETURN(out.summaries, store::listSummaries(db, projectId));
      return out;
    });
  }));
  ExtractionInputs in;
  std::vector<std::string> names, places;
  for (const auto& c : m.characters) names.push_back(c.name);
  for (const auto& w : m.world) {
    if (w.category == "势力" || w.category == "地理") places.push_back(w.title);
  }
  in.knownCharacters = names.empty() ? "（无）" : join(names, "、");
  in.knownPlaces = places.empty() ? "（无）" : join(places, "、");

  // Both requests of a chapter carry its body: it is measured once, and the
  // prompts around it without it.
  int64_t input = 0, output = 0;
  if (!wanted.empty()) {
    const int64_t systems = estimateTokens(chapterSummaryPrompt("", "", "").system) +
                            estimateTokens(extractionPrompt(in, false).system);
    for (const auto& c : m.chapters) {
      if (wanted.count(c.id) == 0) continue;
      const int64_t body = estimateTokens(js::utf16Prefix(c.content, kChapterBodyUnits));
      ExtractionInputs e = in;
      e.intent = js::trim(c.outline + "\n" + c.keyDetails);
      input += systems + 2 * body +
               estimateTokens(chapterSummaryPrompt(std::to_string(c.seqNo), c.title, "").user) +
               estimateTokens(extractionPrompt(e, false).user);
      output += kChapterSummaryOut + kExtractionOut;
    }
  }
  const RollUpCount roll = countRollUps(heads, m.summaries, run);
  const auto chapters = static_cast<int64_t>(run.size());
  input += roll.arcIn + roll.bookIn;
  output += roll.arcs * kArcSummaryOut + roll.books * kBookSummaryOut;
  const int64_t embedding = embeddingsAvailable(app) ? chapters : 0;
  const int64_t calls = 2 * chapters + roll.arcs + roll.books;
  const double seconds = static_cast<double>(calls) * kSecondsPerCall +
                         static_cast<double>(output) / kOutputTokensPerSecond;
  QN_ASSIGN_OR_RETURN(Json outlook, costOutlook(app, input, output));
  return Json{{"chapters", chapters},
              {"cost", outlook},
              {"fromSeq", range.empty() ? Json(nullptr) : Json(range.front().seqNo)},
              {"toSeq", range.empty() ? Json(nullptr) : Json(range.back().seqNo)},
              {"calls", Json{{"summary", chapters}, {"extraction", chapters}, {"arc", roll.arcs},
                             {"book", roll.books}, {"embedding", embedding}}},
              {"modelCalls", calls + embedding},
              {"inputTokens", input},
              {"outputTokens", output},
              {"seconds", static_cast<int64_t>(seconds + 0.5)}};
}

Result<Json> memoryBuildState(App& app, const std::string& projectId) {
  QN_ASSIGN_OR_RETURN(std::optional<MemoryRun> run, loadRun(app, projectId));
  if (!run) return Json(nullptr);
  const bool interrupted = run->status == "running" && !jobRunning(app, projectId);
  if (interrupted) run->status = "paused";
  // The page needs counts, not thousands of ids.
  Json state = memoryRunJson(*run);
  state["interrupted"] = interrupted;
  state["total"] = run->size();
  return state;
}

Result<Json> resumableMemoryBuilds(App& app) {
  QN_ASSIGN_OR_RETURN(std::vector<Project> books,
                      withDbLock(app.db.get(), [](Database& db) { return store::listProjects(db); }));
  Json out = Json::array();
  for (const auto& book : books) {
    // A run that cannot be read is the book's memory page's to report; the
    // list goes on without it.
    auto state = memoryBuildState(app, book.id);
    if (!state.ok() || !state->is_object() || state->value("status", "") != "paused") continue;
    Json row = std::move(*state);
    row["projectTitle"] = book.title;
    out.push_back(std::move(row));
  }
  return out;
}

Status pauseMemoryBuild(App& app) {
  if (!jobRunning(app)) return err("没有正在建立的记忆");
  app.memoryControl->pauseRequested = true;
  tasksOf(app).cancel(kMemoryBuildKind);
  return okStatus();
}

Status stopMemoryBuild(App& app) {
  if (!jobRunning(app)) return err("没有正在建立的记忆");
  app.memoryControl->stopRequested = true;
  tasksOf(app).cancel(kMemoryBuildKind);
  return okStatus();
}

Status discardMemoryBuild(App& app, const std::string& projectId) {
  // A run that cannot be read any more can always be forgotten.
  auto run = loadRun(app, projectId);
  if (jobRunning(app, projectId) && (!run.ok() || (*run && (*run)->status == "running"))) {
    return err("记忆正在建立中，请先暂停或停止");
  }
  QN_TRY(kvSet(app, stateKey(projectId), ""));
  return okStatus();
}

// ---- the job ----

Result<Json> runMemoryBuildJob(TaskContext& ctx) {
  App& app = ctx.app();
  const Json& a = ctx.args();
  const std::string projectId = a.at("projectId").get<std::string>();
  auto control = app.memoryControl;
  // Every request of the run, the closing roll-up included, is the memory
  // build's in the usage record.
  UsageScope usage({.kind = kMemoryBuildKind, .projectId = projectId, .claims = true});
  control->stopRequested = false;
  control->pauseRequested = false;

  QN_ASSIGN_OR_RETURN(std::optional<MemoryRun> stored, loadRun(app, projectId));
  MemoryRun state;
  if (optBool(a, "resume")) {
    if (!stored || (stored->status != "paused" && stored->status != "running")) {
      return err("没有可继续的记忆建立任务");
    }
    state = std::move(*stored);
  } else if (auto retry = a.find("retry"); retry != a.end()) {
    if (!retry->is_array() || retry->empty()) return err("请指定要重试的章节");
    if (!stored || stored->status == "paused" || stored->status == "running") {
      return err("请先让记忆建立任务结束，再重试失败的章节");
    }
    state = std::move(*stored);
    std::set<std::string> ids;
    for (const auto& id : *retry) {
      if (id.is_string()) ids.insert(id.get<std::string>());
    }
    std::erase_if(state.failed, [&](const MemoryRunFailure& f) { return ids.count(f.chapterId) > 0; });
    state.segmentFrom = state.size();
    state.next = state.size();
    state.chapterIds.insert(state.chapterIds.end(), ids.begin(), ids.end());
  } else {
    QN_ASSIGN_OR_RETURN(std::vector<RunHead> heads, headsInOrder(app, projectId));
    const auto range = chaptersInRange(heads, optInt(a, "fromSeq"), optInt(a, "toSeq"));
    if (range.empty()) return err("所选范围内没有有正文的章节");
    state.projectId = projectId;
    for (const auto& h : range) state.chapterIds.push_back(h.id);
    state.markFinal = optBool(a, "markFinal");
    state.startedAt = nowMs();
  }
  // A run stored under this book is this book's, whatever its text says.
  state.projectId = projectId;
  state.status = "running";
  state.pauseReason.reset();
  QN_TRY(saveRun(app, state));

  const bool markFinal = state.markFinal;
  const double fallbackPerChapter = 2 * kSecondsPerCall +
                                    static_cast<double>(kChapterSummaryOut + kExtractionOut) / kOutputTokensPerSecond;
  Progress progress{ctx, state};
  int consecutiveFailures = 0;
  bool bookStale = false;  // chapters built since the book summary was last written
  std::string lastError;
  bool pausedByFailures = false;
  std::optional<std::string> limitReason;  // the usage limit that paused the run

  auto stopped = [&] { return ctx.cancelled(); };
  const CancelToken* signal = ctx.cancelToken();
  bool interrupted = false;  // a pause, stop or the program closing ended a request of the chapter
  while (!state.finished()) {
    if (stopped()) break;
    // The usage limits are checked between chapters, so a chapter is
    // never left half built.
    if (auto why = usageLimitReason(app, projectId, state.startedAt.value_or(state.updatedAt))) {
      limitReason = *why;
      break;
    }
    const auto index = static_cast<size_t>(state.next);
    const std::string chapterId = state.chapterIds[index];
    const int64_t began = nowMs();

    auto chapter = loadChapter(app, chapterId);
    std::optional<std::string> failure;
    if (!chapter.ok()) {
      failure = chapter.error();  // deleted since the run began
    } else if (chapter->projectId != projectId) {
      failure = "该章节不属于当前项目";
    }
    const CurrentChapter who = chapter.ok() ? CurrentChapter{chapterId, chapter->title, chapter->seqNo}
                                            : CurrentChapter{chapterId, "", std::nullopt};
    progress.current = who;
    if (!failure && js::isBlank(chapter->content)) failure = "正文为空";
    UsageScope chapterUsage({.chapterId = chapterId});

    if (!failure) {
      const std::string label = who.label();
      progress.step = "chapter";
      progress.publish("正在处理" + label, fallbackPerChapter);
      auto onStep = [&](const std::string& step, const std::string& message) {
        progress.step = step;
        progress.publish(label + "：" + message, fallbackPerChapter);
      };
      const auto position = index + 1 - static_cast<size_t>(state.segmentFrom);
      // The chapter is marked final (when asked) only once its summary and
      // its extraction have succeeded, below.
      FinalizeOptions options;
      options.markFinal = false;
      options.bookSummary = position % kBookEvery == 0 || index + 1 == state.chapterIds.size();
      options.signal = signal;
      auto done = finalizeChapter(app, projectId, *chapter, onStep, nullptr, options);
      if (done.ok()) bookStale = !options.bookSummary;
      if (done.cancelled()) {
        interrupted = true;
      } else if (!done.ok()) {
        failure = done.error();
      } else {
        // The chapter's passages go into the keyword index while its
        // proposals are extracted.
        QueuedIndexWrite indexWrite(app);
        // Proposals of this chapter; a failed request or command here is
        // the chapter's failure (retried, it is built again), its summary
        // and passages staying.
        progress.step = "extract";
        progress.publish(label + "：正在提取设定提案…", fallbackPerChapter);
        std::string requestError;
        auto extracted = extractProposals(app, projectId, done->chapter, nullptr, &requestError, signal);
        if (extracted.cancelled()) {
          interrupted = true;
        } else if (!extracted.ok()) {
          logLine("memory build extraction failed: " + extracted.error());
          failure = "提取设定提案失败：" + extracted.error();
        } else if (!requestError.empty()) {
          failure = "提取设定提案失败：" + requestError;
        } else {
          state.proposals += static_cast<int64_t>(extracted->size());
          if (markFinal) {
            // On the revision the chapter was read at: a text changed
            // since was not what was summarised, and is not marked.
            progress.step = "status";
            progress.publish(label + "：正在标记为定稿…", fallbackPerChapter);
            ChapterPatch final;
            final.id = chapterId;
            final.status = "final";
            auto marked = saveChapter(app, std::move(final), chapter->revision);
            if (!marked.ok()) failure = "标记定稿失败：" + marked.error();
          }
        }
      }
    }

    // A chapter whose request was ended by a pause, a stop or the program
    // closing is neither built nor failed: it stays next, to be done again.
    if (interrupted) break;

    if (failure) {
      logLine("memory build: chapter " + chapterId + " failed: " + *failure);
      state.failed.push_back({chapterId, who.title, who.seqNo, *failure});
      ++consecutiveFailures;
      lastError = *failure;
    } else {
      ++state.built;
      state.chapterMsSum += static_cast<double>(nowMs() - began);
      ++state.chapterMsCount;
      consecutiveFailures = 0;
    }
    state.next = static_cast<int64_t>(index) + 1;
    QN_TRY(saveRun(app, state));
    progress.step = "chapter";
    progress.publish(who.label() + (failure ? "失败：" + *failure : "已完成"), fallbackPerChapter);
    if (consecutiveFailures >= kFailuresBeforePause) {
      pausedByFailures = true;
      break;
    }
  }

  const bool finished = state.finished();
  const bool cancelled = !finished && !pausedByFailures && !limitReason && control->stopRequested.load();
  const bool paused = !finished && !cancelled;
  // The book summary catches up with the chapters built since it was last
  // written when the run ends by itself between chapters — never after a
  // pause, a stop or the program closing (that would wait for the model
  // again; the run's last chapter, or the next finalisation, writes it), nor
  // when the service has just failed three times.
  if (bookStale && !pausedByFailures && !interrupted && !ctx.cancelled()) {
    progress.step = "rollup";
    progress.publish("正在汇总全书摘要…", fallbackPerChapter);
    if (auto r = rollUpSummaries(app, projectId); !r.ok()) logLine("memory build book summary failed: " + r.error());
  }
  state.status = finished ? "done" : paused ? "paused" : "cancelled";
  if (limitReason) state.pauseReason = *limitReason + "，已暂停";
  QN_TRY(saveRun(app, state));

  const auto failedCount = static_cast<int64_t>(state.failed.size());
  Json result{{"status", state.status},
              {"done", progress.doneCount()},
              {"total", progress.total()},
              {"built", state.built},
              {"proposals", state.proposals},
              {"failed", failuresJson(state.failed)},
              {"note", pausedByFailures ? Json("连续 " + std::to_string(kFailuresBeforePause) +
                                               " 章失败，已暂停：" + lastError)
                       : limitReason    ? Json(*state.pauseReason)
                                        : Json(nullptr)}};
  if (cancelled) return cancelledError();
  if (paused) {
    if (pausedByFailures || limitReason) {
      publishNotification(app, "建立记忆已暂停", result["note"].get<std::string>(), "memory_build");
    }
    return result;
  }
  const std::string body = "已处理 " + std::to_string(progress.total()) + " 章，生成提案 " +
                           std::to_string(state.proposals) + " 条" +
                           (failedCount > 0 ? "，失败 " + std::to_string(failedCount) + " 章" : "");
  publishToast(app, "记忆建立完成：" + body, failedCount > 0 ? "error" : "success");
  publishNotification(app, "记忆建立完成", body, "memory_build");
  return result;
}

}  // namespace qn::pipeline
