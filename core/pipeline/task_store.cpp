/*
 * Turns the state of the generation and rewrite jobs into Json views and keeps one PipelineState
 * per App, tied to the lifetime of that App's task runner. With hidden set, view leaves out the
 * bulky text fields (stream, result, conflicts or instruction) but still reports hasStream and
 * hasResult.
 */
#include "pipeline/task_store.h"

#include <map>
#include <memory>

#include "host/tasks.h"

namespace qn::pipeline {

Json GenerationStore::view(bool hidden) const {
  Json v{{"running", running},
         {"projectId", projectId.empty() ? Json(nullptr) : Json(projectId)},
         {"chapterId", chapterId.empty() ? Json(nullptr) : Json(chapterId)},
         {"chapterTitle", chapterTitle},
         {"progress", progress},
         {"hidden", hidden},
         {"hasStream", !stream.empty()},
         {"hasResult", result.has_value()},
         {"retriedOnce", retriedOnce},
         {"correctionError", correctionError ? Json(*correctionError) : Json(nullptr)},
         {"startedAt", startedAt == 0 ? Json(nullptr) : Json(startedAt)}};
  if (!hidden) {
    v["stream"] = stream;
    v["result"] = result ? Json(*result) : Json(nullptr);
    v["conflicts"] = conflicts;
  }
  return v;
}

Json RewriteStore::view(bool hidden) const {
  Json v{{"running", running},
         {"projectId", projectId.empty() ? Json(nullptr) : Json(projectId)},
         {"chapterId", chapterId.empty() ? Json(nullptr) : Json(chapterId)},
         {"mode", mode.empty() ? Json(nullptr) : Json(mode)},
         {"range", range ? Json{{"start", range->first}, {"end", range->second}} : Json(nullptr)},
         {"hidden", hidden},
         {"hasResult", result.has_value()},
         {"error", error ? Json(*error) : Json(nullptr)},
         {"startedAt", startedAt == 0 ? Json(nullptr) : Json(startedAt)}};
  if (!hidden) {
    v["instruction"] = instruction ? Json(*instruction) : Json(nullptr);
    v["stream"] = stream;
    v["result"] = result ? Json(*result) : Json(nullptr);
  }
  return v;
}

std::shared_ptr<PipelineState> pipelineStateOf(App& app) {
  // The stores live as long as the App's task runner: an entry whose runner
  // is gone belongs to an App that no longer exists (its address may have
  // been reused) and is replaced.
  struct Entry {
    std::weak_ptr<TaskRunner> runner;
    std::shared_ptr<PipelineState> state;
  };
  static std::mutex mu;
  static std::map<const App*, Entry> entries;
  tasksOf(app);
  std::lock_guard<std::mutex> lock(mu);
  // Each call sweeps out entries whose runner has expired, so the static map holds only live Apps.
  for (auto it = entries.begin(); it != entries.end();) {
    it = it->second.runner.expired() ? entries.erase(it) : std::next(it);
  }
  Entry& e = entries[&app];
  // The state is replaced when there is none or when the stored runner is not this App's current
  // one. An App at a reused address therefore never inherits an old state.
  if (!e.state || e.runner.lock() != app.tasks) {
    e.runner = app.tasks;
    e.state = std::make_shared<PipelineState>();
  }
  return e.state;
}

}  // namespace qn::pipeline
