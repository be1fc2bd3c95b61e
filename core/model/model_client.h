// Start of the model client for an App: the stored catalogue is applied
// (and refreshed when older than 168 hours, within the listing time limit),
// then the provider fix-ups run. Called by the page's boot through
// `model_client_start`; calling it again is harmless.
#pragma once

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"
#include "model/catalog.h"

namespace qn {

Result<CatalogSync> startModelClient(App& app);

// What the settings page shows: {providers, activeProviderId, ctxManualIds,
// status: {<id>: {keySaved, keyMasked, insecureBaseUrl}}}. Never a key.
Result<Json> providersView(App& app);

}  // namespace qn
