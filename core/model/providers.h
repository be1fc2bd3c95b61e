// Provider settings: the list under `providers`, the active provider
// (`active_provider_id`), the manual-window marks (`ctx_manual_ids`) and the
// start-up fix-ups.
//
// Every action reads the settings, changes them and writes them back under
// the model state's lock, so concurrent actions never lose each other's
// change. The list is rewritten whole after every change. The active
// provider is the one whose id is stored, else the first, else none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"
#include "model/presets.h"

namespace qn {

Result<std::vector<Json>> listProviders(App& app);
Result<std::optional<std::string>> storedActiveProviderId(App& app);
Result<std::optional<Provider>> getActiveProvider(App& app);
Result<std::optional<Provider>> findProvider(App& app, const std::string& id);

// Copies the fields, assigns a new id and appends the record; only the
// first provider becomes active, later ones leave the active one as it is.
// Returns the new record.
Result<Json> addProvider(App& app, const Json& fields);

// Lays the patch's fields over the record whose id is the patch's `id`.
// Returns the updated record (null when no record has that id).
Result<Json> updateProvider(App& app, const Json& patch);

// Drops the record; when it was the active one, the first remaining
// provider becomes active (and is stored as such).
Status removeProvider(App& app, const std::string& id);
Status setActiveProvider(App& app, const std::string& id);

Result<std::vector<std::string>> contextManualIds(App& app);
Status markContextManual(App& app, const std::string& id);
Status markContextAuto(App& app, const std::string& id);

// After an over-long request: stores the new window and marks it manual,
// as one change.
Status storeContextOverflow(App& app, const std::string& id, int64_t window);

// The window reported by the provider's cached model list for a model, if
// the list holds one (`models.<id>`).
std::optional<int64_t> listedContextWindow(App& app, const std::string& providerId,
                                           const std::string& model);

// Start-up fix-ups: model renames, then window correction (manual windows
// are kept unless below 1024). Run after the catalogue was applied.
Status runProviderFixups(App& app);

// Checks the fields of a record or patch from outside; the message names the
// first bad field.
Status checkProviderFields(const Json& fields);

}  // namespace qn
