/*
 * Reads the settings a pipeline run starts from, falling back to defaults. The chapter count falls
 * back to 2 and the context window to kDefaultContextTokens; only a missing provider is an error.
 */
#include "pipeline/settings.h"

#include <charconv>

#include "common/jstext.h"
#include "model/providers.h"
#include "model/settings_io.h"
#include "pipeline/context.h"

namespace qn::pipeline {

Result<int64_t> recentFullChaptersSetting(App& app) {
  QN_ASSIGN_OR_RETURN(auto stored, settingGet(app, "recent_full_chapters"));
  if (!stored) return int64_t{2};
  const std::string_view t = js::trimView(*stored);
  int64_t n = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), n);
  // from_chars takes an optional minus sign but not a plus, and it stops at the first non-digit.
  // So "3x" reads as 3, while "x3" or an empty value give the default 2.
  if (r.ec != std::errc() || r.ptr == t.data()) return int64_t{2};
  return n;
}

Result<bool> deepCheckSetting(App& app) {
  QN_ASSIGN_OR_RETURN(auto stored, settingGet(app, "deep_check_mode"));
  return stored.value_or(std::string()) == "true";
}

Result<int64_t> activeContextWindow(App& app) {
  QN_ASSIGN_OR_RETURN(auto provider, getActiveProvider(app));
  if (!provider) return err("未配置 LLM Provider，请到「设置」添加");
  // A provider whose maxContextTokens is zero or negative counts as having no window of its own.
  return provider->maxContextTokens > 0 ? provider->maxContextTokens : kDefaultContextTokens;
}

}  // namespace qn::pipeline
