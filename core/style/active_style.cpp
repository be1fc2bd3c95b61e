#include "style/active_style.h"

#include "db/locked.h"
#include "db/record_json.h"
#include "db/settings_store.h"
#include "kernel/commands.h"
#include "model/settings_io.h"
#include "assist/prompt_text.h"
#include "style/style_text.h"

namespace qn::style {

Result<std::optional<Json>> activeStyleFor(App& app, const std::string& projectId) {
  QN_ASSIGN_OR_RETURN(std::optional<std::string> stored, settingGet(app, "style_by_project"));
  if (!stored) return std::optional<Json>();
  const Json map = parseJsonOrDiscard(*stored);
  if (!map.is_object()) return std::optional<Json>();
  auto it = map.find(projectId);
  if (it == map.end() || !it->is_string() || it->get<std::string>().empty()) {
    return std::optional<Json>();
  }
  const std::string styleId = it->get<std::string>();
  QN_ASSIGN_OR_RETURN(Json styles, withDbLock(app.db.get(), [](Database& db) -> Result<Json> {
                        QN_ASSIGN_OR_RETURN(auto list, store::listStyles(db));
                        return toJson(std::move(list));
                      }));
  if (styles.is_array()) {
    for (const auto& s : styles) {
      if (pipeline::field(s, "id") == styleId) return std::optional<Json>(s);
    }
  }
  return std::optional<Json>();
}

Result<std::optional<std::string>> activeStyleText(App& app, const std::string& projectId,
                                                   const std::string& outline,
                                                   const std::string& keyDetails) {
  QN_ASSIGN_OR_RETURN(std::optional<Json> style, activeStyleFor(app, projectId));
  if (!style) return std::optional<std::string>();
  return styleText(&*style, outline + "\n" + keyDetails);
}

}  // namespace qn::style
