#include "model/model_state.h"

#include <memory>

#include "host/app.h"

namespace qn {

ModelState& modelState(App& app) {
  static std::mutex makeMu;
  std::lock_guard<std::mutex> lock(makeMu);
  if (!app.model) app.model = std::make_shared<ModelState>();
  return *app.model;
}

}  // namespace qn
