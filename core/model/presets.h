// Provider records, the built-in presets and the context-window tables.
//
// A provider record is kept as JSON in the settings (`providers`), with its
// fields in the documented order; `Provider` is the typed copy a request
// takes when it starts, so a concurrent edit never changes a request in
// flight. Missing or mistyped fields read as empty (a window as 0, which the
// start-up fix-up repairs).
//
// Windows come from, in order: the catalogue's overrides, the built-in
// table of exact ids (both keyed by the trimmed, lower-cased id), then a
// guess from the size written in the name or from the model family.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace qn {

inline constexpr const char* kKindOpenAi = "openai_compatible";
inline constexpr const char* kKindAnthropic = "anthropic";

struct Provider {
  std::string id;
  std::string kind;
  std::string label;
  std::string baseUrl;
  std::string chatModel;
  std::string embedModel;
  int64_t maxContextTokens = 0;
  Json record;  // the whole stored record

  bool isAnthropic() const { return kind == kKindAnthropic; }
};

Provider providerFromJson(const Json& record);

// The ten presets in add-list order; each lacks only `id`.
const std::vector<Json>& providerPresets();
const Json* presetByLabel(const std::string& label);

// "prov_" + time in base 36 + "_" + five random base-36 characters.
std::string newProviderId();

// Catalogue overrides (when given), then the built-in table; lower-cases and
// trims the id.
std::optional<int64_t> builtinContextWindow(const std::string& modelId);
int64_t guessContextWindow(const std::string& modelId);

// The built-in renames of retired models (exact ids).
const std::map<std::string, std::string>& builtinMigrations();

// A model id that thinks before answering ("reasoner", "thinking", "think").
bool isThinkingModel(const std::string& modelId);

// The base URL with one trailing "/" removed.
std::string trimBaseUrl(const std::string& baseUrl);

// True when the URL's host is localhost, 127.0.0.1 or ::1.
bool isLoopbackUrl(const std::string& url);

}  // namespace qn
