/*
 * Keeps the model catalogue's context-window and rename overrides in the shared ModelState,
 * guarded by catalogMu, and lays them over the built-in tables on lookup. syncCatalog first
 * re-applies the copy stored in settings, then fetches a new document when the last recorded
 * attempt is older than kCatalogPeriodMs or force is set. A fetched document is passed through
 * sanitizeCatalog, applied and stored in its cleaned form. Once past the freshness check,
 * catalog_synced_at is written whether or not the download succeeded.
 */
#include "model/catalog.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "common/ids.h"
#include "common/jstext.h"
#include "common/utf8.h"
#include "model/model_state.h"
#include "model/presets.h"
#include "model/settings_io.h"
#include "model/transport.h"
#include "model/url.h"

namespace qn {

namespace {

// Cap on the downloaded body: 1 MiB, that is 1,048,576 bytes.
constexpr size_t kCatalogMaxBytes = 1u << 20;
// Inclusive bounds for a downloaded context window; values outside are dropped, not clamped.
constexpr int64_t kMinWindow = 1024;
constexpr int64_t kMaxWindow = 20000000;

// Only https passes, except plain http to a loopback host; a URL that does not parse is refused.
bool catalogUrlAllowed(const std::string& url) {
  const auto p = parseUrl(url);
  if (!p) return false;
  return p->scheme == "https" || (p->scheme == "http" && isLoopbackUrl(url));
}

}  // namespace

std::optional<int64_t> lookupContextWindow(App& app, const std::string& modelId) {
  // Lookups use the trimmed, lower-cased id, so " GPT-4o " is looked up as "gpt-4o"; an override
  // wins over the built-in table.
  const std::string id = js::asciiLower(js::trim(modelId));
  ModelState& st = modelState(app);
  {
    // The lock covers only the override map; the built-in table is read after it is released.
    std::lock_guard<std::mutex> lock(st.catalogMu);
    auto it = st.contextOverrides.find(id);
    if (it != st.contextOverrides.end()) return it->second;
  }
  return builtinContextWindow(id);
}

int64_t effectiveContextWindow(App& app, const std::string& modelId) {
  if (auto w = lookupContextWindow(app, modelId)) return *w;
  return guessContextWindow(modelId);
}

// Builds a fresh document instead of filtering in place, so unknown top-level keys and invalid
// entries vanish, and both sections exist even for a non-object input.
Json sanitizeCatalog(const Json& doc) {
  Json out = {{"context", Json::object()}, {"migrations", Json::object()}};
  if (!doc.is_object()) return out;
  auto ctx = doc.find("context");
  if (ctx != doc.end() && ctx->is_object()) {
    for (auto it = ctx->begin(); it != ctx->end(); ++it) {
      const Json& v = it.value();
      if (it.key().empty() || !v.is_number()) continue;
      const double d = v.get<double>();
      // Worked: 4096 and 4096.0 are kept as 4096; 4096.5, 1000 and 30,000,000 are skipped; NaN and
      // infinities fail isfinite first.
      if (!std::isfinite(d) || d != std::floor(d) || d < kMinWindow || d > kMaxWindow) continue;
      out["context"][it.key()] = static_cast<int64_t>(d);
    }
  }
  auto mig = doc.find("migrations");
  if (mig != doc.end() && mig->is_object()) {
    for (auto it = mig->begin(); it != mig->end(); ++it) {
      const Json& v = it.value();
      if (it.key().empty() || !v.is_string() || v.get<std::string>().empty()) continue;
      out["migrations"][it.key()] = v;
    }
  }
  return out;
}

void applyCatalogOverride(App& app, const Json& doc) {
  // Sanitises again even when the caller already has, so anything reaching the maps meets the same
  // rules. Entries merge: a key absent from the new document keeps its earlier value.
  const Json clean = sanitizeCatalog(doc);
  ModelState& st = modelState(app);
  std::lock_guard<std::mutex> lock(st.catalogMu);
  for (auto it = clean["context"].begin(); it != clean["context"].end(); ++it) {
    st.contextOverrides[it.key()] = it.value().get<int64_t>();
  }
  for (auto it = clean["migrations"].begin(); it != clean["migrations"].end(); ++it) {
    st.migrationOverrides[it.key()] = it.value().get<std::string>();
  }
}

std::map<std::string, std::string> effectiveMigrations(App& app) {
  std::map<std::string, std::string> m = builtinMigrations();
  ModelState& st = modelState(app);
  std::lock_guard<std::mutex> lock(st.catalogMu);
  // Catalogue renames replace built-in ones with the same source id.
  for (const auto& [from, to] : st.migrationOverrides) m[from] = to;
  return m;
}

// Precedence: an address injected into ModelState, then a non-empty environment variable, then the
// built-in default.
std::string catalogBaseUrl(App& app) {
  const std::string injected = modelState(app).catalogBaseUrl;
  if (!injected.empty()) return injected;
  const char* env = std::getenv("QUILLNEST_CATALOG_URL");
  if (env != nullptr && *env != '\0') return env;
  return kCatalogDefaultBaseUrl;
}

CatalogSync syncCatalog(App& app, bool force) {
  CatalogSync out;
  // The stored copy is applied on every call, even when no download follows, so overrides are in
  // memory from start-up.
  if (auto stored = settingGet(app, "catalog_override"); stored.ok() && stored.value()) {
    const Json doc = parseJsonOrDiscard(**stored);
    if (!doc.is_discarded()) applyCatalogOverride(app, doc);
  }
  int64_t syncedAt = 0;
  if (auto s = settingGet(app, "catalog_synced_at"); s.ok() && s.value()) {
    char* end = nullptr;
    const std::string text = js::trim(**s);
    const long long v = std::strtoll(text.c_str(), &end, 10);
    // Accepted only when the whole trimmed text parses as a number. "12abc" or an empty value
    // leaves syncedAt at 0, which makes the check below overdue and triggers a download.
    if (end != nullptr && *end == '\0' && !text.empty()) syncedAt = v;
  }
  const int64_t now = nowMs();
  // kCatalogPeriodMs is 604,800,000 ms (seven days); a stamp exactly that old still counts as
  // fresh.
  if (!force && now - syncedAt <= kCatalogPeriodMs) return out;

  out.downloadAttempted = true;
  const std::string url = trimBaseUrl(catalogBaseUrl(app)) + "/v1/catalog";
  // A refused address skips the fetch but still falls through to record the attempt below.
  if (catalogUrlAllowed(url)) {
    HttpFetchOptions o;
    o.timeoutMs = modelState(app).limits.listTimeoutMs;
    o.maxBodyBytes = kCatalogMaxBytes;
    o.followRedirects = true;  // no key travels with this request
    o.httpsRedirectsOnly = true;
    auto r = fetchWithConnectError(url, o);
    if (r.ok() && r->ok()) {
      const Json doc = parseJsonOrDiscard(utf8::sanitize(r->body));
      if (!doc.is_discarded() && doc.is_object()) {
        const Json clean = sanitizeCatalog(doc);
        applyCatalogOverride(app, clean);
        // downloaded tells only whether saving succeeded; the cleaned document is already applied
        // in memory either way.
        out.downloaded = settingSet(app, "catalog_override", dumpJson(clean)).ok();
      }
    }
  }
  (void)settingSet(app, "catalog_synced_at", std::to_string(nowMs()));
  return out;
}

}  // namespace qn
