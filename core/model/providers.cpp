/*
 * Keeps the provider records as one JSON array in the `providers` setting, the chosen id in
 * `active_provider_id` and the ids whose window was set by hand in `ctx_manual_ids`. Each public
 * function takes the model state's mutex and then uses the unnamed-namespace helpers, which read
 * the whole list, change a copy and write it back; the helpers never lock, so one locked caller
 * can chain them, as storeContextOverflow does. Readers hand out `Provider` copies built by
 * providerFromJson. runProviderFixups renames retired models and then recomputes windows, leaving
 * hand-set ones unless they are unusable.
 */
#include "model/providers.h"

#include <algorithm>
#include <mutex>

#include "model/catalog.h"
#include "model/model_state.h"
#include "model/settings_io.h"

namespace qn {

namespace {

// The helpers below expect the model state's lock to be held.

Result<std::vector<Json>> readList(App& app) {
  // An absent setting gives an empty list, and so does text that is not a JSON array, without an
  // error. Non-object entries are dropped, so the next writeList removes them from storage.
  QN_ASSIGN_OR_RETURN(auto text, settingGet(app, "providers"));
  std::vector<Json> out;
  if (!text) return out;
  const Json j = parseJsonOrDiscard(*text);
  if (!j.is_array()) return out;
  for (const auto& item : j) {
    if (item.is_object()) out.push_back(item);
  }
  return out;
}

Status writeList(App& app, const std::vector<Json>& list) {
  Json arr = Json::array();
  for (const auto& p : list) arr.push_back(p);
  return settingSet(app, "providers", dumpJson(arr));
}

Result<std::optional<std::string>> readActive(App& app) {
  QN_ASSIGN_OR_RETURN(auto v, settingGet(app, "active_provider_id"));
  // An empty stored id counts as no id, which is how removeProvider clears the choice when the
  // last provider goes.
  if (v && v->empty()) v.reset();
  return v;
}

// Missing means empty; text that is not a JSON array of strings fails.
Result<std::vector<std::string>> readManual(App& app) {
  QN_ASSIGN_OR_RETURN(auto text, settingGet(app, "ctx_manual_ids"));
  std::vector<std::string> out;
  if (!text) return out;
  const Json j = parseJsonOrDiscard(*text);
  // Unlike readList, a non-array value here is an error; non-string elements are still skipped
  // silently.
  if (!j.is_array()) return err("ctx_manual_ids 不是有效的 JSON 数组");
  for (const auto& v : j) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

Status writeManual(App& app, const std::vector<std::string>& ids) {
  return settingSet(app, "ctx_manual_ids", dumpJson(Json(ids)));
}

// Gives "" for a record without a string id, so such a record never matches a real id.
std::string idOf(const Json& p) {
  auto it = p.find("id");
  return (it != p.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

Status markManualLocked(App& app, const std::string& id) {
  QN_ASSIGN_OR_RETURN(auto ids, readManual(app));
  // Keeps the list free of duplicates; an id that is already present means no write at all.
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return okStatus();
  ids.push_back(id);
  return writeManual(app, ids);
}

// Copies the patch key by key onto each record with the patch's id, so `id` is rewritten to itself
// and keys missing from the patch keep their values. The list is written even when nothing
// matched, and `updated` then stays a null Json.
Result<Json> updateLocked(App& app, const Json& patch) {
  QN_ASSIGN_OR_RETURN(auto list, readList(app));
  const std::string id = idOf(patch);
  Json updated;
  for (auto& p : list) {
    if (idOf(p) != id) continue;
    for (auto it = patch.begin(); it != patch.end(); ++it) p[it.key()] = it.value();
    updated = p;
  }
  QN_TRY(writeList(app, list));
  return updated;
}

bool isStringArray(const Json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& s) { return s.is_string(); });
}

}  // namespace

// Only keys that are present are checked, so a patch holding just `id` passes and unknown keys go
// through unchecked. `max_context_tokens` may be any non-negative number, so 8192.5 passes.
Status checkProviderFields(const Json& f) {
  if (!f.is_object()) return err("服务配置必须是 JSON 对象");
  for (const char* key : {"id", "kind", "label", "base_url", "chat_model", "embed_model", "key_hint",
                          "key_url"}) {
    auto it = f.find(key);
    if (it != f.end() && !it->is_string()) return err(std::string("字段 ") + key + " 必须是字符串");
  }
  auto kind = f.find("kind");
  if (kind != f.end() && *kind != kKindOpenAi && *kind != kKindAnthropic) {
    return err("字段 kind 必须是 openai_compatible 或 anthropic");
  }
  auto win = f.find("max_context_tokens");
  if (win != f.end() && (!win->is_number() || win->get<double>() < 0)) {
    return err("字段 max_context_tokens 必须是非负数");
  }
  for (const char* key : {"chat_model_options", "embed_model_options"}) {
    auto it = f.find(key);
    if (it != f.end() && !isStringArray(*it)) return err(std::string("字段 ") + key + " 必须是字符串数组");
  }
  return okStatus();
}

Result<std::vector<Json>> listProviders(App& app) {
  std::lock_guard<std::mutex> lock(modelState(app).mu);
  return readList(app);
}

Result<std::optional<std::string>> storedActiveProviderId(App& app) {
  std::lock_guard<std::mutex> lock(modelState(app).mu);
  return readActive(app);
}

// Falls back to the first record when the stored id is absent or names no record, the same rule
// removeProvider uses; an empty list gives nothing even when an id is stored.
Result<std::optional<Provider>> getActiveProvider(App& app) {
  std::lock_guard<std::mutex> lock(modelState(app).mu);
  QN_ASSIGN_OR_RETURN(auto list, readList(app));
  QN_ASSIGN_OR_RETURN(auto active, readActive(app));
  if (list.empty()) return std::optional<Provider>();
  if (active) {
    for (const auto& p : list) {
      if (idOf(p) == *active) return std::optional<Provider>(providerFromJson(p));
    }
  }
  return std::optional<Provider>(providerFromJson(list.front()));
}

Result<std::optional<Provider>> findProvider(App& app, const std::string& id) {
  std::lock_guard<std::mutex> lock(modelState(app).mu);
  QN_ASSIGN_OR_RETURN(auto list, readList(app));
  for (const auto& p : list) {
    if (idOf(p) == id) return std::optional<Provider>(providerFromJson(p));
  }
  return std::optional<Provider>();
}

Result<Json> addProvider(App& app, const Json& fields) {
  // Fields are checked before the lock is taken; any `id` among them is skipped and replaced by a
  // fresh one.
  QN_TRY(checkProviderFields(fields));
  std::lock_guard<std::mutex> lock(modelState(app).mu);
  QN_ASSIGN_OR_RETURN(auto list, readList(app));
  Json rec = Json::object();
  rec["id"] = newProviderId();
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (it.key() != "id") rec[it.key()] = it.value();
  }
  // Adding never changes which provider is active: while there is any
  // provider one of them is active (the stored one, else the first), and
  // appending does not touch it. Only the first provider becomes active.
  const bool first = list.empty();
  list.push_back(rec);
  QN_TRY(writeList(app, list));
  // The list is written before the active id, so a failure in between leaves the new record stored
  // but not marked; readers still pick it, because it is the first record.
  if (first) QN_TRY(settingSet(app, "active_provider_id", rec["id"].get<std::string>()));
  return rec;
}

Result<Json> updateProvider(App& app, const Json& patch) {
  QN_TRY(checkProviderFields(patch));
  if (idOf(patch).empty()) return err("缺少服务 id");
  std::lock_guard<std::mutex> lock(modelState(app).mu);
  return updateLocked(app, patch);
}

Status removeProvider(App& app, const std::string& id) {
  std::lock_guard<std::mutex> lock(modelState(app).mu);
  QN_ASSIGN_OR_RETURN(auto list, readList(app));
  QN_ASSIGN_OR_RETURN(auto active, readActive(app));
  const auto named = [&](const std::string& which) {
    return std::any_of(list.begin(), list.end(), [&](const Json& p) { return idOf(p) == which; });
  };
  // The provider in use before the removal: the stored one, else the first.
  const std::string wasActive =
      active && named(*active) ? *active : (list.empty() ? std::string() : idOf(list.front()));
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Json& p) { return idOf(p) == id; }),
             list.end());
  QN_TRY(writeList(app, list));
  // Removing the active one hands over to the first remaining provider, and
  // the stored id says so: a stale id left behind would decide later on.
  const bool storedIsStale = active && !named(*active);
  if (wasActive != id && !storedIsStale) return okStatus();
  return settingSet(app, "active_provider_id", list.empty() ? std::string() : idOf(list.front()));
}

// Stores the id without checking that a record has it; an unknown id makes readers fall back to
// the first record.
Status setActiveProvider(App& app, const std::string& id) {
  std::lock_guard<std::mutex> lock(modelState(app).mu);
  return settingSet(app, "active_provider_id", id);
}

Result<std::vector<std::string>> contextManualIds(App& app) {
  std::lock_guard<std::mutex> lock(modelState(app).mu);
  return readManual(app);
}

Status markContextManual(App& app, const std::string& id) {
  std::lock_guard<std::mutex> lock(modelState(app).mu);
  return markManualLocked(app, id);
}

Status markContextAuto(App& app, const std::string& id) {
  std::lock_guard<std::mutex> lock(modelState(app).mu);
  QN_ASSIGN_OR_RETURN(auto ids, readManual(app));
  auto it = std::find(ids.begin(), ids.end(), id);
  // An id that is not marked leaves the setting unwritten; only the first match is removed.
  if (it == ids.end()) return okStatus();
  ids.erase(it);
  return writeManual(app, ids);
}

Status storeContextOverflow(App& app, const std::string& id, int64_t window) {
  std::lock_guard<std::mutex> lock(modelState(app).mu);
  // Both steps run under one hold of the lock, so no other action sees the new window without its
  // mark. The window is written first, so a failed mark leaves the window stored but still open to
  // correction at the next fix-up.
  QN_TRY(updateLocked(app, Json{{"id", id}, {"max_context_tokens", window}}));
  return markManualLocked(app, id);
}

std::optional<int64_t> listedContextWindow(App& app, const std::string& providerId,
                                           const std::string& model) {
  // Runs without the model state's lock. A failed read, an unparsable cache, or a `context` that
  // is not a positive integer all count as no value.
  auto text = settingGet(app, "models." + providerId);
  if (!text.ok() || !text.value()) return std::nullopt;
  const Json cache = parseJsonOrDiscard(**text);
  if (!cache.is_object() || !cache.contains("items") || !cache["items"].is_array()) return std::nullopt;
  for (const auto& item : cache["items"]) {
    // A non-string item id never equals the model; items are scanned in order, and the first
    // usable `context` wins. Example: [{"id":"m","context":0},{"id":"m","context":131072}] gives
    // 131072 for "m".
    if (!item.is_object() || item.value("id", Json()) != model) continue;
    auto c = item.find("context");
    if (c != item.end() && c->is_number_integer() && c->get<int64_t>() > 0) return c->get<int64_t>();
  }
  return std::nullopt;
}

Status runProviderFixups(App& app) {
  std::lock_guard<std::mutex> lock(modelState(app).mu);
  QN_ASSIGN_OR_RETURN(auto list, readList(app));

  // Renames of retired models, with the window of the replacement.
  const auto migrations = effectiveMigrations(app);
  bool changed = false;
  for (auto& p : list) {
    auto cm = p.find("chat_model");
    if (cm == p.end() || !cm->is_string()) continue;
    auto to = migrations.find(cm->get<std::string>());
    if (to == migrations.end()) continue;
    p["chat_model"] = to->second;
    // The window is set only when one is known for the new name; otherwise the old one stays, and
    // the correction below decides.
    if (auto w = lookupContextWindow(app, to->second)) p["max_context_tokens"] = *w;
    changed = true;
  }
  // Renames are saved before the correction, so they persist even when the manual list cannot be
  // read below.
  if (changed) QN_TRY(writeList(app, list));

  // Window correction; a failure here abandons the step quietly. A window
  // the service's own model list reported wins over the tables, so a listed
  // window survives restarts.
  auto manual = readManual(app);
  if (!manual.ok()) return okStatus();
  changed = false;
  for (auto& p : list) {
    const Provider prov = providerFromJson(p);
    const auto listed = listedContextWindow(app, prov.id, prov.chatModel);
    const int64_t effective = listed ? *listed : effectiveContextWindow(app, prov.chatModel);
    const bool isManual =
        std::find(manual->begin(), manual->end(), prov.id) != manual->end();
    auto w = p.find("max_context_tokens");
    // A window that is absent, not a number or below 1024 is replaced even on a manual record;
    // otherwise only non-manual records follow the effective value. Example: a manual 500 becomes
    // the effective value, a manual 32000 stays, and an automatic 32000 with an effective value of
    // 128000 becomes 128000.
    const bool missing = w == p.end() || !w->is_number() || w->get<double>() < 1024;
    if (missing || (!isManual && effective != prov.maxContextTokens)) {
      p["max_context_tokens"] = effective;
      changed = true;
    }
  }
  // The write result is ignored, so a failed save still returns success, and the correction is
  // made again when the fix-ups next run.
  if (changed) (void)writeList(app, list);
  return okStatus();
}

}  // namespace qn
