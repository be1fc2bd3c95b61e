// Commands of the style assistants: the design, refine and polish jobs and
// the style draft they fill.
#include "kernel/commands.h"
#include "kernel/tasks.h"
#include "style/assistant_tasks.h"
#include "style/style_draft.h"

namespace qn {

namespace {

using A = ArgType;

Result<Json> draftGet(App& app, const Json&) { return style::draftView(app); }

// The draft argument exists because style_draft_set declares it as a required object. The reply is
// the draft view after normalising.
Result<Json> draftSet(App& app, const Json& args) { return style::setDraft(app, args.at("draft")); }

// Returns JSON null, since closing the draft leaves nothing to show.
Result<Json> draftReset(App& app, const Json&) {
  style::resetDraft(app);
  return Json(nullptr);
}

}  // namespace

// The three task kinds run as background jobs with their declared arguments, of which only
// style_design's text is marked optional. The three draft commands run directly with usesDb false,
// touching only the in-memory draft store.
void registerStyleAssistantCommands(CommandRegistry& r) {
  registerTaskKind(r, {.kind = "style_design",
                       .args = {{"mode", A::String}, {"text", A::String, true}},
                       .run = style::runStyleDesignJob});
  registerTaskKind(r, {.kind = "style_refine",
                       .args = {{"draftKey", A::String}, {"excerptKey", A::String}, {"feedback", A::String}},
                       .run = style::runStyleRefineJob});
  registerTaskKind(r, {.kind = "style_polish",
                       .args = {{"projectId", A::String}},
                       .run = style::runStylePolishJob});
  r.add({.name = "style_draft_get", .usesDb = false, .handler = draftGet});
  r.add({.name = "style_draft_set", .args = {{"draft", A::Object}}, .usesDb = false, .handler = draftSet});
  r.add({.name = "style_draft_reset", .usesDb = false, .handler = draftReset});
}

}  // namespace qn
