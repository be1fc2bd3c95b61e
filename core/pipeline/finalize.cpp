/*
 * Runs a chapter's finalisation: finalizeChapter performs the status, summary, index and roll-up
 * steps in that order and stops at the first error, while runFinalizeJob wraps it as a job that
 * checks the request, then rejects the chapter's old pending proposals and extracts new ones. Each
 * step is reported through a hook before it starts, and the job's hook records the step id in
 * `current`, so a later failure is labelled with that step's failure text. Cancellation is checked
 * before failure at every stage, so a stopped run returns the cancelled error without failure
 * progress, logs or notifications.
 */
#include "pipeline/finalize.h"

#include "common/jstext.h"
#include "db/fields.h"
#include "db/locked.h"
#include "db/record_json.h"
#include "db/proposal_store.h"
#include "db/revisions.h"
#include "db/transaction.h"
#include "kernel/events.h"
#include "pipeline/extraction.h"
#include "pipeline/log.h"
#include "pipeline/passage_indexing.h"
#include "assist/prompt_text.h"
#include "pipeline/records.h"
#include "pipeline/retrieval.h"

namespace qn::pipeline {

namespace {

// One reported stage: `id` goes to the progress hook, `running` is shown when it starts, and
// `failed` prefixes the error when the run fails during it.
struct Step {
  const char* id;
  const char* running;
  const char* failed;
};

constexpr Step kStatusStep{"status", "正在标记为定稿…", "保存定稿状态失败"};
constexpr Step kSummaryStep{"summary", "正在生成本章摘要…", "生成本章摘要失败"};
constexpr Step kIndexStep{"index", "正在更新检索索引…", "更新检索索引失败"};
constexpr Step kRollUpStep{"rollup", "正在汇总卷/全书摘要…", "汇总卷/全书摘要失败"};
constexpr Step kVoidStep{"void", "正在作废本章旧提案…", "作废本章旧提案失败"};
constexpr Step kExtractStep{"extract", "正在提取设定提案…", "提取设定提案失败"};

// Searches the six steps for `id`; an id not among them, such as the empty `current` before any
// step was reported, gives nullptr.
const Step* findStep(const std::string& id) {
  for (const Step* s : {&kStatusStep, &kSummaryStep, &kIndexStep, &kRollUpStep, &kVoidStep, &kExtractStep}) {
    if (id == s->id) return s;
  }
  return nullptr;
}

using fields::optString;

}  // namespace

Result<FinalizeOutcome> finalizeChapter(App& app, const std::string& projectId, const Chapter& chapter,
                                        const StepHook& onStep, double* modelMs,
                                        const FinalizeOptions& options) {
  // Reports a step before its work begins, so any error that follows belongs to the last step
  // reported.
  auto step = [&](const Step& s) {
    if (onStep) onStep(s.id, s.running);
  };
  const std::string& chapterId = chapter.id;
  FinalizeOutcome out;

  // When markFinal is off, the status step is neither run nor reported, and the outcome carries
  // the record as given.
  if (options.markFinal) {
    step(kStatusStep);
    // On the revision the text was read at: a text saved elsewhere since is
    // refused, never overwritten.
    ChapterPatch write;
    write.id = chapterId;
    write.status = "final";
    write.content = chapter.content;
    QN_ASSIGN_OR_RETURN(out.chapter, saveChapter(app, std::move(write), chapter.revision));
  } else {
    out.chapter = chapter;
  }

  step(kSummaryStep);
  auto summary = summarizeChapter(app, chapter, modelMs, options.signal);
  // Cancellation is tested before failure, so a stopped request is neither logged nor treated as a
  // failed summary.
  if (summary.cancelled()) return summary.takeError();
  if (!summary.ok()) {
    logLine("finalize summarization failed: " + summary.error());
    return summary.takeError();
  }
  // The summary is stored at chapter scope, keyed by an array that holds only this chapter's id.
  QN_ASSIGN_OR_RETURN(out.summary, saveSummary(app, projectId, "chapter", Json::array({chapterId}), *summary));

  step(kIndexStep);
  // Passages are stored and queued for the keyword index here; the index
  // itself is written after finalising returns (QueuedIndexWrite).
  out.passages = indexChapterPassages(app, projectId, chapter.id, chapter.content, options.signal);
  // Indexing fails silently; a cancellation must not pass for a chapter done.
  if (isCancelled(options.signal)) return cancelledError();

  step(kRollUpStep);
  auto rolled = rollUpSummaries(app, projectId, modelMs, options.bookSummary, options.signal);
  if (rolled.cancelled()) return rolled.takeError();
  if (!rolled.ok()) {
    logLine("finalize summarization failed: " + rolled.error());
    return rolled.takeError();
  }
  out.rollUp = std::move(rolled.value());
  return out;
}

// Lists every pending proposal of the project and rejects those whose source chapter matches; for
// example, 5 pending with 2 from this chapter returns 2.
Result<size_t> voidPendingProposals(App& app, const std::string& projectId,
                                    const std::string& chapterId) {
  // All of the chapter's proposals or none.
  return withDbLock(app.db.get(), [&](Database& db) -> Result<size_t> {
    return inTransaction(db, Transaction::Mode::Immediate, [&]() -> Result<size_t> {
      QN_ASSIGN_OR_RETURN(std::vector<Proposal> pending,
                          store::listProposals(db, projectId, std::string("pending")));
      size_t voided = 0;
      for (const auto& p : pending) {
        if (p.sourceChapterId != chapterId) continue;
        QN_TRY(store::setProposalStatus(db, p.id, "rejected"));
        ++voided;
      }
      return voided;
    });
  });
}

Result<Json> runFinalizeJob(TaskContext& ctx) {
  App& app = ctx.app();
  const Json& a = ctx.args();
  const std::string projectId = a.at("projectId").get<std::string>();
  const std::string chapterId = a.at("chapterId").get<std::string>();

  QN_ASSIGN_OR_RETURN(Chapter chapter, loadChapter(app, chapterId));
  if (chapter.projectId != projectId) return err("该章节不属于当前项目: " + chapterId);
  // The editor's text is finalised only on the revision it rests on.
  if (auto base = baseRevisionOf(a); base && chapter.revision != *base) {
    return conflictError(staleWriteMessage("章节《" + chapter.title + "》", chapter.revision, *base));
  }
  // The editor's text replaces the stored body only after the revision check, so the text is saved
  // on the revision it was compared against.
  if (auto content = optString(a, "content")) chapter.content = *content;
  const std::string title = chapter.title;
  // The emptiness test applies to the final text, whether that came from the editor or from
  // storage.
  if (js::isBlank(chapter.content)) return err("《" + title + "》正文为空，无法定稿");
  // Defaults to the chapter's current status; an explicit boolean `refinalize` overrides it, and a
  // value of any other type is ignored.
  bool refinalize = chapter.status == "final";
  if (auto it = a.find("refinalize"); it != a.end() && it->is_boolean()) refinalize = it->get<bool>();

  const Json who{{"chapterId", chapterId}, {"chapterTitle", title}, {"refinalize", refinalize}};
  std::string current;
  auto onStep = [&](const std::string& id, const std::string& message) {
    current = id;
    ctx.setProgress(id, message, who);
  };
  // Builds the failed-progress message from the step in `current`; if the summary step fails, the
  // text is kSummaryStep.failed, then "：", then the error, with `failed` set in the extra fields.
  auto failedAt = [&](const std::string& message) {
    Json extra = who;
    extra["failed"] = true;
    const Step* s = findStep(current);
    ctx.setProgress(current, std::string(s ? s->failed : "定稿失败") + "：" + message, extra);
  };

  FinalizeOptions options;
  options.signal = ctx.cancelToken();
  auto done = finalizeChapter(app, projectId, chapter, onStep, nullptr, options);
  // A cancelled run ends without failed progress or a notification.
  if (done.cancelled()) return done.takeError();
  if (!done.ok()) {
    failedAt(done.error());
    publishNotification(app, "定稿失败", "《" + title + "》定稿出错：" + done.error(), "finalize");
    return done.takeError();
  }

  // The chapter's passages go into the keyword index while the proposals
  // are extracted; written by the time the job ends.
  QueuedIndexWrite indexWrite(app);

  std::optional<std::string> note;
  size_t voided = 0;
  // If voiding fails, `note` is set and extraction is skipped, so the run still finishes with its
  // summary and index done.
  if (refinalize) {
    onStep(kVoidStep.id, kVoidStep.running);
    auto v = voidPendingProposals(app, projectId, chapterId);
    if (v.ok()) {
      voided = *v;
    } else {
      logLine("proposal voiding failed: " + v.error());
      note = v.error();
    }
  }
  Json proposals = Json::array();
  if (!note) {
    onStep(kExtractStep.id, kExtractStep.running);
    // Extraction reads the record returned by finalisation rather than the job's input copy.
    auto extracted = extractProposals(app, projectId, done->chapter, nullptr, nullptr, ctx.cancelToken());
    if (extracted.cancelled()) return extracted.takeError();
    if (!extracted.ok()) {
      logLine("proposal extraction failed: " + extracted.error());
      note = extracted.error();
    } else if (extracted->empty()) {
      // An empty result is reported to the author through the same note as a failure.
      note = kNoProposalsNote;
    } else {
      for (auto& p : *extracted) proposals.push_back(std::move(p));
    }
  }

  Json extra = who;
  extra["note"] = note ? Json(*note) : Json(nullptr);
  // The done state always carries `note`, which is null when extraction succeeded.
  ctx.setProgress("done", note ? "定稿完成（提案提取未完成）" : "定稿完成", extra);
  const std::string quoted = "《" + title + "》";
  if (note) {
    publishToast(app, quoted + (refinalize ? "已重新定稿" : "已定稿") + "，但提案提取未完成：" + *note, "error");
    publishNotification(app, "定稿完成（提案提取未完成）",
                        quoted + "摘要与索引已更新，提案提取失败：" + *note, "finalize");
  } else {
    publishToast(app,
                 refinalize ? quoted + "已重新定稿，摘要、索引与提案已更新"
                            : quoted + "已定稿，摘要与检索索引已更新",
                 "success");
    publishNotification(app, "定稿完成",
                        quoted + "已定稿，摘要与检索索引已更新" + (refinalize ? "（提案已重新提取）" : ""),
                        "finalize");
  }

  const RollUpOutcome& r = done->rollUp;
  return Json{{"chapterId", chapterId},
              {"chapterTitle", title},
              {"refinalize", refinalize},
              {"chapter", toJson(done->chapter)},
              {"summary", done->summary},
              {"passages", done->passages ? Json(*done->passages) : Json(nullptr)},
              {"arc", r.arc},
              {"book", r.book},
              {"voided", voided},
              {"proposals", std::move(proposals)},
              {"note", note ? Json(*note) : Json(nullptr)}};
}

}  // namespace qn::pipeline
