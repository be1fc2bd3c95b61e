// Embeddings: turn texts into vectors through an OpenAI-compatible service.
//
// Only a provider of kind "openai_compatible" with a non-empty
// `embed_model` can embed. All texts go in one request. The answer is
// checked before anything uses it: one vector per input, indices 0..n−1
// each exactly once, every vector of the same non-zero length, every number
// finite (and within float range). Anything else is a failure, which callers
// treat as "skip retrieval this time" — a bad answer never reaches the
// vector index.
//
// The request leaves one usage row (model/usage.h): the answer's
// `usage.prompt_tokens` (or `total_tokens`), else the texts' estimate.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kernel/app.h"
#include "kernel/cancel.h"
#include "kernel/usage_scope.h"
#include "common/result.h"
#include "model/presets.h"

namespace qn {

using Embedding = std::vector<float>;

// Vectors in input order. The provider defaults to the active one.
Result<std::vector<Embedding>> embedTexts(App& app, const std::vector<std::string>& texts,
                                               const std::optional<Provider>& provider = std::nullopt,
                                               const CancelToken* signal = nullptr,
                                               const UsageTag& usage = {});

// True when the active provider can embed.
bool embeddingsAvailable(App& app);

}  // namespace qn
