/*
 * Has the model write chapter, arc and book summaries and decides when an arc or the book summary
 * is due. summarizeChapter handles one chapter. rollUpSummaries takes the book's mutex, reads
 * chapter places and all summaries in one deferred transaction, asks planRollUp what to write,
 * then asks and saves the arc before the book. Every answer passes through boundedSummary.
 */
#include "pipeline/summaries.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/jstext.h"
#include "assist/ask_model.h"
#include "assist/prompt_text.h"
#include "pipeline/log.h"
#include "db/context_index.h"
#include "db/locked.h"
#include "db/proposal_store.h"
#include "db/transaction.h"
#include "pipeline/records.h"

namespace qn::pipeline {

namespace {

// Before any arc exists, three older summarised chapters are enough to start the first arc,
// instead of the kRecentWindow needed afterwards.
constexpr int kFirstArcMinimum = 3;

constexpr const char* kChapterSystem =
    "你是小说摘要助手。为给定章节生成 200-400 字的剧情摘要，必须涵盖：关键事件、人物行为及其动机、"
    "状态变化（受伤/获得物品/升级/关系变化）、留下的悬念。只输出摘要正文。";
constexpr const char* kArcSystem =
    "你是小说摘要助手。把多条章节摘要压缩为一段 500-800 字的卷/幕级摘要，保留主线推进、重要人物变化、"
    "未解决冲突。只输出摘要正文。";
constexpr const char* kBookSystem =
    "你是小说摘要助手。基于材料生成全书摘要，300-500 字：主线进展、主要人物弧光当前位置、当前最大冲突。"
    "只输出摘要正文。";

constexpr const char* kCutOff = "摘要输出达到长度上限被截断，未保存不完整的摘要，请重试或调大模型输出上限";

// These are the shared options for the summary requests, at temperature 0.3. The cut-off message
// turns an answer truncated at maxTokens into an error instead of a stored summary.
AskOptions summaryOptions(int64_t maxTokens, double* modelMs, const CancelToken* signal, const char* kind) {
  AskOptions o;
  o.signal = signal;
  o.usage.kind = kind;
  o.temperature = 0.3;
  o.maxTokens = maxTokens;
  o.cutOffMessage = kCutOff;
  o.elapsedMs = modelMs;
  return o;
}

// Gives an empty id when scopeRefIds is not an array, is empty, or starts with a non-string;
// planRollUp then ignores that chapter summary.
std::string firstScopeId(const Summary& summary) {
  const Json& ids = summary.scopeRefIds;
  if (!ids.is_array() || ids.empty() || !ids[0].is_string()) return {};
  return ids[0].get<std::string>();
}

Result<std::string> ask(App& app, const PromptPair& p, int64_t maxTokens, double* modelMs,
                        const CancelToken* signal, const char* what, const char* kind) {
  auto answer = askModel(app, p.system, p.user, summaryOptions(maxTokens, modelMs, signal, kind));
  if (!answer.ok()) return answer.takeError();  // a cancellation stays one
  return boundedSummary(*answer, what);
}

Result<Json> save(App& app, const std::string& projectId, const char* level, const Json& scope,
                  const std::string& content) {
  return saveSummary(app, projectId, level, scope, content);
}

}  // namespace

// Length is measured after trimming. The cut keeps the first kMaxSummaryUnits units and trims
// again, so a cut that lands after whitespace leaves no trailing blank.
std::string boundedSummary(const std::string& answer, const char* what) {
  std::string text = js::trim(answer);
  const size_t units = js::utf16Length(text);
  if (units <= kMaxSummaryUnits) return text;
  logLine(std::string("summary cut: the ") + what + " summary ran to " + std::to_string(units) +
          " UTF-16 units; kept the first " + std::to_string(kMaxSummaryUnits));
  return js::trim(js::utf16Prefix(text, kMaxSummaryUnits));
}

PromptPair chapterSummaryPrompt(const std::string& seqNo, const std::string& title,
                                const std::string& body) {
  // Only the first kChapterBodyUnits (12000) UTF-16 units of the body go into the request.
  return {kChapterSystem,
          "第" + seqNo + "章《" + title + "》正文：\n" + js::utf16Prefix(body, kChapterBodyUnits)};
}

PromptPair arcSummaryPrompt(const std::vector<std::string>& lines) {
  return {kArcSystem, join(lines, "\n\n")};
}

PromptPair bookSummaryPrompt(const std::vector<std::string>& materials) {
  return {kBookSystem, join(materials, "\n\n")};
}

RollUpPlan planRollUp(const std::vector<ChapterPlace>& chapterHeads, const std::vector<Summary>& summaries) {
  // Chapter summaries by chapter (the newest when several exist), the arcs
  // as listed (newest first) and the chapters they cover.
  std::map<std::string, std::string> chapterSummary;
  std::vector<std::string> arcContents;
  std::set<std::string> covered;
  for (const auto& s : summaries) {
    if (s.level == "chapter") {
      const std::string id = firstScopeId(s);
      // emplace keeps the first summary seen for an id, so later records for the same chapter in
      // the list are ignored.
      if (!id.empty()) chapterSummary.emplace(id, s.content);
    } else if (s.level == "arc") {
      arcContents.push_back(s.content);
      if (s.scopeRefIds.is_array()) {
        for (const auto& id : s.scopeRefIds) {
          if (id.is_string()) covered.insert(id.get<std::string>());
        }
      }
    }
  }

  struct Summarised {
    int64_t seq;
    std::string seqText;
    std::string id;
    const std::string* summary;
  };
  std::vector<Summarised> done;
  for (const auto& c : chapterHeads) {
    auto s = chapterSummary.find(c.id);
    if (s == chapterSummary.end()) continue;
    // Heads without a chapter summary are skipped. seq is kept as a number for sorting and as text
    // for the "第N章：" line.
    done.push_back({c.seqNo, std::to_string(c.seqNo), c.id, &s->second});
  }
  // A stable sort, so chapters with equal seq_no keep the order the heads came in.
  std::stable_sort(done.begin(), done.end(),
                   [](const Summarised& a, const Summarised& b) { return a.seq < b.seq; });
  auto line = [](const Summarised& s) { return "第" + s.seqText + "章：" + *s.summary; };

  RollUpPlan plan;
  // The newest kRecentWindow summarised chapters stay out of any arc. For example, 12 summarised
  // chapters give olderCount 7: indices 0–6 may join an arc, and 7–11 feed the book.
  const size_t olderCount = done.size() > static_cast<size_t>(kRecentWindow)
                                ? done.size() - static_cast<size_t>(kRecentWindow)
                                : 0;
  std::vector<const Summarised*> uncovered;
  for (size_t i = 0; i < olderCount; ++i) {
    if (covered.count(done[i].id) == 0) uncovered.push_back(&done[i]);
  }
  // Once arcs exist, an arc waits for 5 uncovered older chapters. With no arc yet, covered is
  // empty, so uncovered equals olderCount, and 3 are enough. For example, 8 summarised chapters
  // and no arcs give olderCount 3, so chapters 1–3 form the first arc.
  const bool arcDue = uncovered.size() >= static_cast<size_t>(kRecentWindow) ||
                      (arcContents.empty() && olderCount >= static_cast<size_t>(kFirstArcMinimum));
  if (arcDue) {
    for (const Summarised* s : uncovered) {
      plan.arcChapterIds.push_back(s->id);
      plan.arcLines.push_back(line(*s));
    }
  }
  // The book is due once any arc is stored or 5 chapters are summarised. Its materials are the
  // stored arcs and the recent lines only, so an arc written in this same run is not among them.
  plan.makeBook = !arcContents.empty() || done.size() >= static_cast<size_t>(kRecentWindow);
  if (plan.makeBook) {
    plan.bookMaterials = arcContents;
    for (size_t i = olderCount; i < done.size(); ++i) plan.bookMaterials.push_back(line(done[i]));
  }
  return plan;
}

Result<std::string> summarizeChapter(App& app, const Chapter& chapter, double* modelMs,
                                     const CancelToken* signal) {
  const PromptPair p = chapterSummaryPrompt(std::to_string(chapter.seqNo), chapter.title, chapter.content);
  // Chapter summaries get at most 1024 output tokens, and their usage is tagged with the chapter's
  // project and id.
  AskOptions o = summaryOptions(1024, modelMs, signal, "chapter_summary");
  o.usage.projectId = chapter.projectId;
  o.usage.chapterId = chapter.id;
  auto answer = askModel(app, p.system, p.user, o);
  if (!answer.ok()) return answer;
  return boundedSummary(*answer, "chapter");
}

namespace {

// The map holds weak_ptrs, so a book's mutex lives only while some roll-up holds it, and a later
// caller gets a fresh one. guard serialises access to the map itself.
std::shared_ptr<std::mutex> rollUpLockOf(App& app, const std::string& projectId) {
  RollUpLocks& locks = *app.rollUpLocks;
  std::lock_guard<std::mutex> lock(locks.guard);
  auto& slot = locks.books[projectId];
  auto m = slot.lock();
  if (!m) slot = m = std::make_shared<std::mutex>();
  return m;
}

}  // namespace

Result<RollUpOutcome> rollUpSummaries(App& app, const std::string& projectId, double* modelMs,
                                      bool book, const CancelToken* signal) {
  // The lock is held through both model requests and saves, so a second roll-up of the book plans
  // only after the first one's arc is stored.
  const auto bookLock = rollUpLockOf(app, projectId);
  std::lock_guard<std::mutex> oneAtATime(*bookLock);
  // Loaded together in one read, after the chapter summary of this run was
  // saved.
  QN_ASSIGN_OR_RETURN(const RollUpPlan plan, withDbLock(app.db.get(), [&](Database& db) -> Result<RollUpPlan> {
    return inTransaction(db, Transaction::Mode::Deferred, [&]() -> Result<RollUpPlan> {
      QN_ASSIGN_OR_RETURN(std::vector<ChapterPlace> heads, store::listChapterPlaces(db, projectId));
      QN_ASSIGN_OR_RETURN(std::vector<Summary> summaries, store::listSummaries(db, projectId));
      return planRollUp(heads, summaries);
    });
  }));

  RollUpOutcome out;
  // The arc is written first. If its request or save fails, the function returns before the book
  // is attempted.
  if (!plan.arcChapterIds.empty()) {
    QN_ASSIGN_OR_RETURN(std::string text,
                        ask(app, arcSummaryPrompt(plan.arcLines), 2048, modelMs, signal, "arc", "arc_summary"));
    Json scope = Json::array();
    for (const auto& id : plan.arcChapterIds) scope.push_back(id);
    QN_ASSIGN_OR_RETURN(out.arc, save(app, projectId, "arc", scope, text));
  }
  // With book false, a book summary that is due is still not written.
  if (plan.makeBook && book) {
    QN_ASSIGN_OR_RETURN(std::string text, ask(app, bookSummaryPrompt(plan.bookMaterials), 1500, modelMs, signal,
                                              "book", "book_summary"));
    QN_ASSIGN_OR_RETURN(out.book, save(app, projectId, "book", Json::array(), text));
  }
  return out;
}

}  // namespace qn::pipeline
