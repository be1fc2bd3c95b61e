// The pipeline's task stores: what a generation or a rewrite left for the
// author to review and apply.
//
// The task runner (kernel/tasks.h) runs the jobs and streams their text; the
// stores keep what outlives a job — the waiting result, its findings, the
// streamed text for "use what was generated" — and the project and chapter
// the job belongs to. A result is shown only to a page whose current
// project is the job's, and applied only there.
//
// One store pair per App, guarded by its mutex; every access holds it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"
#include "kernel/app.h"

namespace qn::pipeline {

struct GenerationStore {
  bool running = false;
  std::string projectId;
  std::string chapterId;
  std::string chapterTitle;
  Json progress;  // null, or {state, message, pkg?, conflicts?}
  std::string stream;
  std::optional<std::string> result;
  Json conflicts = Json::array();
  bool retriedOnce = false;
  std::optional<std::string> correctionError;
  int64_t startedAt = 0;

  // The page's view; `hidden` leaves out text, result and findings.
  Json view(bool hidden) const;
};

struct RewriteStore {
  bool running = false;
  std::string projectId;
  std::string chapterId;
  std::string mode;
  std::optional<std::pair<int64_t, int64_t>> range;  // UTF-16 offsets at the start
  std::string passage;                               // the text selected at the start
  std::optional<std::string> instruction;
  std::string stream;
  std::optional<std::string> result;
  std::optional<std::string> error;
  int64_t startedAt = 0;

  Json view(bool hidden) const;
};

struct PipelineState {
  std::mutex mu;
  GenerationStore generation;
  RewriteStore rewrite;
};

// The App's stores (App::pipelineState). Jobs keep the pointer for their
// whole run.
std::shared_ptr<PipelineState> pipelineStateOf(App& app);

}  // namespace qn::pipeline
