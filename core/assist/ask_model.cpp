/*
 * Runs one chat request from the caller's AskOptions. It adds the wait to the caller's timer and
 * turns an answer stopped at the output limit into an error when the caller gave a cut-off
 * message.
 */
#include "assist/ask_model.h"

#include <chrono>

#include "model/chat.h"

namespace qn::pipeline {

bool isCutOffReason(const std::string& finishReason) {
  return finishReason == "length" || finishReason == "max_tokens";
}

Result<std::string> askModel(App& app, const std::string& system, const std::string& user,
                                  const AskOptions& options) {
  std::string finish;
  ChatOptions o;
  o.temperature = options.temperature;
  o.maxTokens = options.maxTokens;
  o.signal = options.signal;
  // The service's finish reason lands in this local string, which isCutOffReason reads below.
  o.finishReason = &finish;
  o.usage = options.usage;
  const auto started = std::chrono::steady_clock::now();
  auto answer = chatComplete(app, {{"system", system}, {"user", user}}, o);
  if (options.elapsedMs != nullptr) {
    *options.elapsedMs +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  }
  if (answer.ok() && !options.cutOffMessage.empty() && isCutOffReason(finish)) {
    // The error still carries the text received so far, in partialText.
    Error e = serviceError(options.cutOffMessage);
    e.partialText = std::move(answer.value());
    return e;
  }
  return answer;
}

}  // namespace qn::pipeline
