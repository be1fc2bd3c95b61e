/*
 * Gives access to the ModelState that each App holds in its model member.
 */
#include "model/model_state.h"

#include <memory>

#include "kernel/app.h"

namespace qn {

// Dereferences app.model, so it must already be set.
ModelState& modelState(App& app) { return *app.model; }

}  // namespace qn
