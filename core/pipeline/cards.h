// The characters and world-setting entries a generation context carries:
// which ones are chosen for a chapter, and the text form of a character.
//
// Records are the typed rows of the story bible (db/records.h). Choosing
// is a plain, case-sensitive substring test against a probe text; an empty
// name, alias, title or tag never matches. Sorts are stable, so equal
// scores keep the list order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "db/records.h"

namespace qn::pipeline {

// The entries of a current-state object written "key:value", joined by
// "；"; empty when the value is not an object or has no entries.
std::string stateText(const Json& state);

// The card of one character: role and name line, then each non-empty field.
std::string formatCharacterCard(const Character& character);

// Indices into `characters`: those named (or aliased) in the probe, best
// score first; when none is named, the first six.
std::vector<size_t> selectRelevantCharacters(const std::vector<Character>& characters,
                                             std::string_view probe);

// Indices into `entries`: those matched by title or tag, best first, then
// every rule and power-system entry not yet chosen; at most twelve.
std::vector<size_t> selectRelevantWorld(const std::vector<WorldEntry>& entries, std::string_view probe);

}  // namespace qn::pipeline
