// Finalisation ("定稿"): the chapter becomes final, its summary is written,
// its passages are re-indexed for retrieval, the arc and book summaries are
// rolled up, and update proposals are extracted from it.
//
// Order and what each failure leaves behind:
//   status   the chapter is saved final with its body before any model call;
//            it stays final whatever fails later;
//   summary  a failed or cut-off summary request fails the run; the earlier
//            chapter summary stays;
//   index    the chapter's passages are stored for keyword retrieval with
//            any provider, and embedded too with an embedding-capable one;
//            failures are silent and leave the chapter's earlier passages
//            (or vectors);
//   rollup   a failure fails the run; the chapter summary already saved stays;
//   void     (re-finalisation) the run's own book's pending proposals from
//            this chapter are rejected, found by project and chapter;
//   extract  never fails the run: a failure or an empty result becomes the
//            note the author is told about.
// Each step is reported before it starts, so a failing run names its step.
// The job's cancellation reaches every model request (summary, embeddings,
// roll-up, extraction): a raised token ends the request in flight and the
// run with the cancelled error (a quiet stop, never a failure); what was
// saved before it stays.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "db/records.h"
#include "kernel/app.h"
#include "kernel/tasks.h"
#include "pipeline/summaries.h"

namespace qn::pipeline {

inline constexpr const char* kNoProposalsNote = "模型未从本章提取到新提案（或解析失败）";

using StepHook = std::function<void(const std::string& step, const std::string& message)>;

struct FinalizeOutcome {
  Chapter chapter;  // the stored chapter after it became final
  Json summary;  // the saved chapter summary
  std::optional<size_t> passages;  // stored passages, or nothing when none were stored
  RollUpOutcome rollUp;
};

// How a memory build over many chapters runs the same steps.
struct FinalizeOptions {
  // Without it the status step is left out and the chapter keeps its status;
  // `chapter` of the outcome is then the record as given.
  bool markFinal = true;
  // Without it the roll-up writes the arc when one is due but leaves the
  // book summary, which the next chapter's roll-up would replace unread.
  bool bookSummary = true;
  // The job's cancellation: a raised token ends the model request in flight
  // and the run with the cancelled error.
  const CancelToken* signal = nullptr;
};

// chapter: the stored chapter record with the body to finalise in `content`.
Result<FinalizeOutcome> finalizeChapter(App& app, const std::string& projectId, const Chapter& chapter,
                                        const StepHook& onStep = {}, double* modelMs = nullptr,
                                        const FinalizeOptions& options = {});

// Rejects the pending proposals of this book that came from this chapter;
// how many.
Result<size_t> voidPendingProposals(App& app, const std::string& projectId,
                                    const std::string& chapterId);

// The "finalize" job: {projectId, chapterId, refinalize?, content?}.
// `content` is the editor's text (else the stored body); `refinalize`
// defaults to whether the chapter was final already.
Result<Json> runFinalizeJob(TaskContext& ctx);

}  // namespace qn::pipeline
