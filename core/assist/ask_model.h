// One-shot model requests whose whole answer is wanted at once: summaries,
// extraction, the style and character assistants.
//
// A request is one system and one user message sent through chatComplete
// without streaming to the page. When the caller refuses cut-off answers,
// an answer the service ended because it reached the output limit (finish
// reason "length", stop reason "max_tokens") is a failure: a summary or a
// polished chapter that stops mid-sentence must never replace a whole one.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/app.h"
#include "kernel/cancel.h"
#include "kernel/usage_scope.h"
#include "common/result.h"

namespace qn::pipeline {

struct AskOptions {
  double temperature = 0.7;
  int64_t maxTokens = 4096;
  const CancelToken* signal = nullptr;
  // When set, a cut-off answer fails with this message.
  std::string cutOffMessage;
  // When set, the time spent waiting for the service is added here (ms).
  double* elapsedMs = nullptr;
  // What the request is for, in its usage row.
  UsageTag usage = {};
};

// True for the finish reasons that mean "stopped at the output limit".
bool isCutOffReason(const std::string& finishReason);

// The answer as the model gave it (not trimmed).
Result<std::string> askModel(App& app, const std::string& system, const std::string& user,
                                  const AskOptions& options);

}  // namespace qn::pipeline
