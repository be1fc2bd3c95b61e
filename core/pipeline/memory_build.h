// Building a book's memory ("建立记忆"): the chapters of an imported (or
// long-unfinalised) book are read once, in order, and each gets what
// finalising it would give — its chapter summary, its retrieval passages,
// the arc and book roll-ups at their thresholds, and its update proposals —
// through the finalisation functions themselves. Chapters are marked final
// only when the author asks (markFinal), and each only once its summary and
// its extraction have succeeded.
//
// The run is a background job of kind "memory_build". Its state outlives
// the process: it is kept under the settings key "memory_build.<projectId>"
// and written after every chapter, so a run stopped by a pause, a crash or
// a closed window resumes at the chapter it had not finished. On-disk form
// (JSON):
//   {projectId, chapterIds: [id…] (the run's order), next (index of the
//    first chapter not done), segmentFrom (index where the current pass
//    began: 0, or where retried chapters were appended), markFinal,
//    status: "running" | "paused" | "done" | "cancelled",
//    failed: [{chapterId, title, seqNo, error}], built, proposals,
//    chapterMs (wall time of the chapters built, for the time left),
//    updatedAt}
// A state left "running" by a process that is gone reads as paused.
//
// One chapter at a time, one model request at a time: the author's rate
// limits are never exceeded by this job. A pause, a stop or the program
// closing ends the request in flight at once (the job's cancellation reaches
// every model call); the chapter it belonged to is neither built nor failed
// but stays next, to be done again on resume. A chapter that fails (its summary,
// roll-up or extraction request) is named in `failed` and skipped; it can be retried
// alone once the run has ended. Three failures in a row pause the run (the
// service is likely down, and every further chapter would fail the same
// way).
#pragma once

#include <atomic>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"
#include "kernel/tasks.h"

namespace qn::pipeline {

inline constexpr const char* kMemoryBuildKind = "memory_build";
inline constexpr int kFailuresBeforePause = 3;

// Set by stop_memory_build and pause_memory_build (one per App:
// App::memoryControl). A stop ends the run; any
// other cancellation (a pause, the program closing) leaves it resumable:
// nothing done is ever thrown away unless the author asked for it.
struct MemoryControl {
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> pauseRequested{false};
};

// {projectId, fromSeq?, toSeq?}: what a run over the chapters with text in
// the range (default all) would cost — {chapters, fromSeq, toSeq, calls:
// {summary, extraction, arc, book, embedding}, modelCalls, inputTokens,
// outputTokens, seconds}. Tokens by the text measures' estimate; the arc
// and book calls by playing the roll-up rules forward over the range.
Result<Json> estimateMemoryBuild(App& app, const Json& args);

// The job: {projectId, fromSeq?, toSeq?, markFinal?} starts a run;
// {projectId, resume: true} continues a paused or interrupted one;
// {projectId, retry: [chapterId…]} runs failed chapters of an ended run
// again, alone.
Result<Json> runMemoryBuildJob(TaskContext& ctx);

// The stored run of the book (null when none), with `interrupted` true when
// it was left running by a process that is gone.
Result<Json> memoryBuildState(App& app, const std::string& projectId);

// Every book's run that waits to be resumed (paused, or cut off by a
// restart), newest book first: the state above with `projectTitle`.
Result<Json> resumableMemoryBuilds(App& app);

// Stops the running job at once, ending the request in flight; its run
// stays resumable at the chapter that request belonged to. Closing the
// program does the same.
Status pauseMemoryBuild(App& app);

// Stops the running job at once, for good: its run ends "cancelled" (what
// was built stays built).
Status stopMemoryBuild(App& app);

// Forgets the book's stored run (not while it runs).
Status discardMemoryBuild(App& app, const std::string& projectId);

}  // namespace qn::pipeline
