// The style active for a book: the id remembered for the project under the
// settings key `style_by_project` (a JSON object, project id → style id or
// null), looked up in the style library. An id that no longer names a
// stored style, or an unreadable setting, counts as no style.
#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "db/records.h"
#include "kernel/app.h"

namespace qn::style {

// The active style record for the project, or nothing. Fails only when the
// settings or the library cannot be read.
Result<std::optional<StyleTemplate>> activeStyleFor(App& app, const std::string& projectId);

// The style text for a chapter of the project (scene hint: the chapter's
// outline, a line feed and its key details), or nothing without a style.
Result<std::optional<std::string>> activeStyleText(App& app, const std::string& projectId,
                                                   const std::string& outline,
                                                   const std::string& keyDetails);

}  // namespace qn::style
