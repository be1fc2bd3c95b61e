// chatComplete: the one entry through which the program asks a language
// model for text.
//
// It takes the provider (an explicit one, else the active one) as a copy
// when the call starts, fetches its key, and speaks one of two streamed
// protocols: OpenAI-compatible Chat Completions or Anthropic Messages.
// `<think>` blocks are removed from the visible text, which reaches onDelta
// as it arrives. A reasoning model that spent its whole budget thinking gets
// one retry with a larger budget; an over-long prompt halves the provider's
// remembered window (not below 8192) and asks the author to repeat.
//
// An error the service reports inside the stream is a failure, never a
// finished answer; the text received until then stays in the error's
// `partialText`.
//
// Every request sent leaves one usage row (model/usage.h). OpenAI-compatible
// streams ask for the final usage chunk (`stream_options.include_usage`); a
// service that refuses the field (400 or 422 naming it) gets the same
// request once more without it, and when that is not refused the provider is remembered
// and never asked again while the program runs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kernel/app.h"
#include "kernel/cancel.h"
#include "kernel/usage_scope.h"
#include "common/result.h"
#include "model/presets.h"

namespace qn {

struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

struct ChatOptions {
  std::optional<double> temperature;  // 0.7 when absent; 0 is sent as 0
  std::optional<int64_t> maxTokens;   // 4096 when absent
  std::function<void(const std::string&)> onDelta;
  const CancelToken* signal = nullptr;
  std::optional<Provider> providerOverride;
  // When set, receives the reason the service gave for ending the answer
  // ("stop", "length", "end_turn", "max_tokens", …), or "" when it gave none.
  std::string* finishReason = nullptr;
  // What the request is for, in its usage row (empty fields come from the
  // calling job's scope: kernel/usage_scope.h).
  UsageTag usage = {};
};

Result<std::string> chatComplete(App& app, const std::vector<ChatMessage>& messages,
                                      const ChatOptions& options);

// True for the messages services send when a prompt exceeds the window.
bool isContextOverflowMessage(const std::string& message);

// The key for a provider: the stored one; an empty one is accepted only for
// a service on this machine.
Result<std::string> requireApiKey(App& app, const Provider& provider);

// OpenAI's own reasoning families, which take `max_completion_tokens` and
// no temperature.
bool usesCompletionTokens(const Provider& provider);

}  // namespace qn
