// Chapter generation: one run assembles the context, streams the model's
// chapter, checks it along the consistency paths and, when a high-severity
// contradiction is found, asks once for a corrected version.
//
// The run never writes the chapter: its text waits for the author (see
// pipeline/tasks.h for applying it). A cancellation ends the run quietly
// with the cancellation error. A correction that fails or answers blank
// does not lose the chapter: the run ends with the first text and its
// findings, and says that the correction failed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "kernel/app.h"
#include "kernel/cancel.h"
#include "model/chat.h"
#include "common/result.h"
#include "pipeline/checks.h"
#include "pipeline/context.h"

namespace qn::pipeline {

inline constexpr int64_t kGenerationMaxTokens = 8192;
inline constexpr double kGenerationTemperature = 0.75;
inline constexpr double kCorrectionTemperature = 0.6;

struct GenerationInput {
  std::string projectId;
  Chapter chapter;  // the chapter record, its outline and key details as the author has them now
  int64_t totalContextTokens = kDefaultContextTokens;
  int64_t recentFullChapters = 2;
  std::optional<std::string> styleCardText;
  bool deepCheck = false;
};

struct GenerationHooks {
  std::function<void(const std::string&)> onDelta;
  std::function<void()> onStreamReset;
  // state ("retrieving", "generating", "checking", "awaiting_review",
  // "idle", "error"), the message shown, and extra fields (pkg, conflicts).
  std::function<void(const std::string& state, const std::string& message, const Json& extra)>
      onProgress;
  const CancelToken* signal = nullptr;
};

struct GenerationOutput {
  std::string text;
  ContextPackage pkg;
  std::vector<Conflict> conflicts;
  bool retriedOnce = false;
  std::vector<PathTiming> checkDebug;
  std::optional<std::string> correctionError;  // set when the correction failed
};

// The user prompt of the correction request.
std::string correctionPrompt(const std::string& userPrompt, const std::vector<Conflict>& high);

Result<GenerationOutput> generateChapter(App& app, const GenerationInput& input,
                                              const GenerationHooks& hooks);

}  // namespace qn::pipeline
