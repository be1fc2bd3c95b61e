// list_style_presets: the built-in styles as the page shows them (style
// picker and style workshop), in display order.
#include "host/commands.h"
#include "style/presets.h"

namespace qn {

void registerStylePresetCommands(CommandRegistry& r) {
  r.add({"list_style_presets", {}, false, [](App&, const Json&) -> Result<Json> { return style::stylePresets(); }});
}

}  // namespace qn
