/*
 * Parses the embedded preset JSON on first call and returns that same array afterwards; data that
 * is not an array gives an empty array.
 */
#include "style/presets.h"

namespace qn::style {

namespace {

const char* const kPresetsJson =
#include "style/presets_data.inc"
    ;

}  // namespace

const Json& stylePresets() {
  static const Json presets = [] {
    Json j = parseJsonOrDiscard(kPresetsJson);
    return j.is_array() ? j : Json::array();
  }();
  return presets;
}

}  // namespace qn::style
