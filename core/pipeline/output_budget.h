// How many output tokens a model request may ask for.
//
// A request's prompt and its answer share the provider's window. The
// answer is asked for with the task's own ceiling (8192 for a chapter, 4096
// for a rewrite) but never with more than the window leaves after the
// prompt's estimate and a small allowance for the message framing, so a
// small-window model gets a shorter answer instead of an overflow on every
// request. When less than kMinOutputTokens would remain, the request is not
// sent at all.
#pragma once

#include <cstdint>
#include <vector>

#include "common/result.h"
#include "model/chat.h"

namespace qn::pipeline {

inline constexpr int64_t kMessageOverheadTokens = 32;
inline constexpr int64_t kMinOutputTokens = 1024;

// The prompt's estimate: every message's content plus the framing allowance.
int64_t promptTokens(const std::vector<ChatMessage>& messages);

// min(ceiling, window − prompt), or an error saying the prompt leaves too
// little room.
Result<int64_t> outputBudget(int64_t windowTokens, int64_t ceiling,
                             const std::vector<ChatMessage>& messages);

}  // namespace qn::pipeline
