// The model catalogue: context windows and model renames downloaded from
// the maker's catalogue service at most once every 168 hours, stored under
// `catalog_override`, and laid over the built-in tables in memory.
//
// The catalogue service is an unchecked peer. Its address must be HTTPS
// (plain http is accepted for loopback only, for local testing), its
// answer is capped in size, and only integer windows in 1,024–20,000,000
// keyed by non-empty model ids, and non-empty string renames, are kept.
// Download and parse failures are silent; the download has a time limit
// (`listTimeoutMs`), and every attempt records `catalog_synced_at`, so a
// failure is not retried before the next period.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "common/json.h"
#include "kernel/app.h"

namespace qn {

inline constexpr int64_t kCatalogPeriodMs = 168LL * 3600 * 1000;
inline constexpr const char* kCatalogDefaultBaseUrl = "https://catalog.quillnest.app";

// Catalogue override, else the built-in table (trimmed, lower-cased id).
std::optional<int64_t> lookupContextWindow(App& app, const std::string& modelId);
// lookupContextWindow, else guessContextWindow.
int64_t effectiveContextWindow(App& app, const std::string& modelId);

// The valid part of a catalogue document: {"context": {...}, "migrations": {...}}.
Json sanitizeCatalog(const Json& doc);
// Lays a (sanitised) document over the in-memory overrides.
void applyCatalogOverride(App& app, const Json& doc);
// The built-in renames with the catalogue's laid over them.
std::map<std::string, std::string> effectiveMigrations(App& app);

// The catalogue service's base address in use.
std::string catalogBaseUrl(App& app);

struct CatalogSync {
  bool downloadAttempted = false;
  bool downloaded = false;
};

// Start-up: applies the stored catalogue, then downloads a new one when the
// last attempt is more than 168 hours old (or `force`).
CatalogSync syncCatalog(App& app, bool force = false);

}  // namespace qn
