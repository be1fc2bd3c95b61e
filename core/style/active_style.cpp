/*
 * Resolves a project's active style and the text it contributes to a chapter prompt.
 * activeStyleFor reads the per-project JSON map from settings, then lists the style library under
 * the database lock and picks the record whose id matches. activeStyleText builds on that lookup.
 * A missing setting, a non-object map, or a non-string or empty entry for the project yields no
 * style rather than an error.
 */
#include "style/active_style.h"

#include "db/locked.h"
#include "db/settings_store.h"
#include "kernel/commands.h"
#include "model/settings_io.h"
#include "assist/prompt_text.h"
#include "style/style_text.h"

namespace qn::style {

Result<std::optional<StyleTemplate>> activeStyleFor(App& app, const std::string& projectId) {
  using None = std::optional<StyleTemplate>;
  QN_ASSIGN_OR_RETURN(std::optional<std::string> stored, settingGet(app, "style_by_project"));
  if (!stored) return None();
  // Anything that does not come back as a JSON object falls to the check below and counts as no
  // style, not a failure.
  const Json map = parseJsonOrDiscard(*stored);
  if (!map.is_object()) return None();
  auto it = map.find(projectId);
  if (it == map.end() || !it->is_string() || it->get<std::string>().empty()) return None();
  const std::string styleId = it->get<std::string>();
  QN_ASSIGN_OR_RETURN(std::vector<StyleTemplate> styles,
                      withDbLock(app.db.get(), [](Database& db) { return store::listStyles(db); }));
  // The first record whose id matches is returned; a stale id finds none.
  for (auto& s : styles) {
    if (s.id == styleId) return None(std::move(s));
  }
  return None();
}

Result<std::optional<std::string>> activeStyleText(App& app, const std::string& projectId,
                                                   const std::string& outline,
                                                   const std::string& keyDetails) {
  QN_ASSIGN_OR_RETURN(std::optional<StyleTemplate> style, activeStyleFor(app, projectId));
  if (!style) return std::optional<std::string>();
  // The scene hint joins the two parts with a line feed even when they are empty: outline "A" and
  // key details "" give "A\n".
  return styleText(&*style, outline + "\n" + keyDetails);
}

}  // namespace qn::style
