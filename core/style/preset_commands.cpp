// list_style_presets: the built-in styles as the page shows them (style
// picker and style workshop), in display order.
#include "kernel/commands.h"
#include "style/presets.h"

namespace qn {

void registerStylePresetCommands(CommandRegistry& r) {
  r.add({.name = "list_style_presets", .usesDb = false, .handler = [](App&, const Json&) -> Result<Json> { return style::stylePresets(); }});
}

}  // namespace qn
