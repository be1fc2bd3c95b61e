// The settings a pipeline run reads when it starts.
#pragma once

#include <cstdint>

#include "common/result.h"
#include "kernel/app.h"

namespace qn::pipeline {

// `recent_full_chapters` as a decimal integer; 2 when absent or unreadable.
Result<int64_t> recentFullChaptersSetting(App& app);

// `deep_check_mode` is the text "true".
Result<bool> deepCheckSetting(App& app);

// The active provider's window, 32000 when it has none; an error when no
// provider is configured.
Result<int64_t> activeContextWindow(App& app);

}  // namespace qn::pipeline
