/*
 * Serializes the two task stores into the page's JSON views and hands out the App's shared store
 * pair.
 */
#include "assist/task_store.h"


namespace qn::pipeline {

// Empty ids and a zero start time become null. The has- flags tell a hidden page that a stream or
// result exists without sending it.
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
  // Only a visible view carries the streamed text, the result and the conflict list.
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
  // A hidden view leaves out the instruction as well as the stream and result.
  if (!hidden) {
    v["instruction"] = instruction ? Json(*instruction) : Json(nullptr);
    v["stream"] = stream;
    v["result"] = result ? Json(*result) : Json(nullptr);
  }
  return v;
}

// Returns the App's shared pointer, so a job holding it keeps both stores alive even after the App
// lets go.
std::shared_ptr<PipelineState> pipelineStateOf(App& app) { return app.pipelineState; }

}  // namespace qn::pipeline
