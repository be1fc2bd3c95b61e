// Model lists fetched from a provider's own service, and what the settings
// page does with them: keep the chat models, order them for display,
// pre-select an embedding model, cache the list under `models.<id>`, and
// fill in a model's window when the author picks it.
//
// The listing request has a time limit (`listTimeoutMs`); a service on this
// machine is listed without a key (an empty bearer token).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "kernel/app.h"
#include "kernel/cancel.h"
#include "common/result.h"
#include "model/model_state.h"
#include "model/presets.h"

namespace qn {

struct ModelEntry {
  std::string id;
  std::optional<int64_t> context;  // only when the service reported a positive number
};

Json modelEntriesJson(const std::vector<ModelEntry>& entries);

// GET <base>/models (or /v1/models for Anthropic); entries ordered by id.
Result<std::vector<ModelEntry>> listProviderModels(const Provider& provider,
                                                        const std::string& key,
                                                        const TransportLimits& limits,
                                                        const CancelToken* signal = nullptr);

std::vector<ModelEntry> chatModelsOnly(const std::vector<ModelEntry>& entries);
std::vector<std::string> embeddingModelsOnly(const std::vector<ModelEntry>& entries);
std::string pickEmbeddingModel(const std::vector<std::string>& ids);
std::vector<ModelEntry> orderModelsForDisplay(const std::vector<ModelEntry>& entries,
                                              const std::string& recommended);

// The ordering of listed ids ("locale-aware", for ASCII ids: punctuation,
// then digits, then letters without regard to case, lower case first on
// ties).
int compareModelIds(const std::string& a, const std::string& b);

// The result of a refresh, for the provider's card.
struct ModelListRefresh {
  bool ok = false;
  bool needsKey = false;  // no key and not a local service
  std::string message;    // "✓ …" or "✗ …"
  std::string keyMessage; // result of saving a key typed into the card, if any
  Json cache;             // {items, ts} on success
};

// Saves keyInput first when it holds text, then lists, filters, caches and
// pre-selects an embedding model.
Result<ModelListRefresh> refreshProviderModels(App& app, const std::string& providerId,
                                                    const std::string& keyInput,
                                                    const CancelToken* signal = nullptr);

// The cached list of a provider (null when none with at least one item).
Json cachedProviderModels(App& app, const std::string& providerId);

// Picking a chat model: the listed window, else the effective one; the
// window is no longer manual. Returns the updated record.
Result<Json> chooseChatModel(App& app, const std::string& providerId, const std::string& model);

// After typing a model id: when its effective window differs from the
// stored one, store it and clear the manual mark.
Result<Json> applyTypedChatModel(App& app, const std::string& providerId);

// The context-window field: the typed integer, or 32000 when it is not a
// positive number; the window becomes manual.
Result<Json> setContextWindowManually(App& app, const std::string& providerId, const Json& value);

// Saving a key typed by the author: trimmed, stored and read back. Returns
// the masked form.
Result<std::string> saveKeyChecked(App& app, const std::string& providerId, const std::string& input);

}  // namespace qn
