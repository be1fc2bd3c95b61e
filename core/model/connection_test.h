// The connection test of a provider's card, run in the core so that the
// page never handles a key: optionally save a key typed into the card, ask
// the chat model for "OK", embed one text when the provider has an
// embedding model, and report latency, model and the masked key.
//
// The test's own failures are part of its result (ok = false with the
// card's message); only a cancellation ends it as an error. A service on
// this machine is tested without a key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kernel/app.h"
#include "kernel/cancel.h"
#include "common/result.h"

namespace qn {

struct ConnectionTestResult {
  bool ok = false;
  std::string message;     // "✓ Chat 连接成功 …" or "✗ …"
  std::string keyMessage;  // result of saving the typed key, when one was typed
  bool keySaved = false;   // a key is stored after the test
  int64_t latencyMs = 0;
};

// progress(step, message) reports "key", "chat" and "embedding" as they start.
using TestProgress = std::function<void(const std::string& step, const std::string& message)>;

Result<ConnectionTestResult> runConnectionTest(App& app, const std::string& providerId,
                                                    const CancelToken& cancel,
                                                    const TestProgress& progress = nullptr,
                                                    const std::string& keyInput = "");

}  // namespace qn
