/*
 * Assembles the model client's start-up step and the settings page's provider view from the stored
 * provider list, the stored active id, each provider's key state and the manually set context ids.
 * Keys are loaded only to report whether one exists and to mask it.
 */
#include "model/model_client.h"

#include "model/providers.h"
#include "model/settings_io.h"
#include "model/url.h"

namespace qn {

Result<CatalogSync> startModelClient(App& app) {
  // The catalogue is synced first and its result is returned after runProviderFixups. A failure in
  // runProviderFixups drops the sync result and returns the error instead.
  const CatalogSync sync = syncCatalog(app);
  QN_TRY(runProviderFixups(app));
  return sync;
}

Result<Json> providersView(App& app) {
  QN_ASSIGN_OR_RETURN(auto list, listProviders(app));
  QN_ASSIGN_OR_RETURN(auto active, storedActiveProviderId(app));
  auto manual = contextManualIds(app);
  Json status = Json::object();
  for (const auto& p : list) {
    const Provider prov = providerFromJson(p);
    auto key = loadApiKey(app, prov.id);
    const bool saved = key.ok() && !key->empty();
    const auto url = parseUrl(prov.baseUrl);
    status[prov.id] = {{"keySaved", saved},
                       {"keyMasked", saved ? Json(maskApiKey(*key)) : Json(nullptr)},
                       {"insecureBaseUrl", url && url->scheme == "http" && !isLoopbackUrl(prov.baseUrl)}};
  }
  Json out = Json::object();
  out["providers"] = list;
  // The provider requests use: the stored one, else the first.
  Json activeId = list.empty() ? Json(nullptr) : list.front()["id"];
  for (const auto& p : list) {
    // A stored active id that matches no listed provider is ignored, and the first provider is
    // reported instead. With no providers, the active id is null.
    if (active && p.value("id", Json()) == *active) activeId = *active;
  }
  out["activeProviderId"] = activeId;
  // A failure reading the manual ids shows as an empty list instead of failing the whole view.
  out["ctxManualIds"] = manual.ok() ? Json(*manual) : Json::array();
  out["status"] = status;
  return out;
}

}  // namespace qn
