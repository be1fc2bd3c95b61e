// Commands of the writing pipeline: the context package for a chapter, the
// generation and rewrite jobs (start_generation, start_rewrite; stopped
// with cancel_task), and the author's actions on their results.
//
// None of them holds the database lock itself: they call the record
// commands through the registry, each of which takes it.
#include "db/revisions.h"
#include "db/fields.h"
#include "kernel/commands.h"
#include "kernel/tasks.h"
#include "model/usage.h"
#include "pipeline/context.h"
#include "pipeline/context_records.h"
#include "pipeline/pipeline_tasks.h"
#include "assist/prompt_text.h"
#include "pipeline/records.h"
#include "pipeline/settings.h"
#include "style/active_style.h"

namespace qn {

namespace {

using A = ArgType;

using fields::optString;

// The context package as a generation of this chapter would send it now.
Result<Json> assembleContextCommand(App& app, const Json& args) {
  using namespace pipeline;
  ContextInput in;
  in.projectId = args.at("projectId").get<std::string>();
  in.chapterId = args.at("chapterId").get<std::string>();
  QN_ASSIGN_OR_RETURN(Chapter chapter, loadChapter(app, in.chapterId));
  // The chapter id alone finds the chapter, so a chapter from another project is refused here
  // rather than assembled with this project's records.
  if (chapter.projectId != in.projectId) return err("该章节不属于当前项目: " + in.chapterId);
  // An outline or key details passed in take the place of the stored chapter's, so the package
  // reflects the caller's text rather than what is saved.
  in.outline = optString(args, "outline").value_or(chapter.outline);
  in.keyDetails = optString(args, "keyDetails").value_or(chapter.keyDetails);
  QN_ASSIGN_OR_RETURN(in.recentFullChapters, recentFullChaptersSetting(app));
  // A context window that cannot be read does not fail this preview: it falls back to
  // kDefaultContextTokens, whereas the generation job itself returns that error.
  auto window = activeContextWindow(app);
  in.totalContextTokens = window.ok() ? *window : kDefaultContextTokens;
  // The style text is chosen with the outline and key details already resolved above, so an
  // override passed in also steers the style lookup.
  QN_ASSIGN_OR_RETURN(in.styleCardText,
                      style::activeStyleText(app, in.projectId, in.outline, in.keyDetails));
  QN_ASSIGN_OR_RETURN(ContextPackage pkg, assembleContext(app, in));
  return pkg.toJson();
}

Result<Json> applyGenerationCommand(App& app, const Json& args) {
  // baseRevisionOf gives the optional base revision; when present, the apply is refused with a
  // conflict if the stored chapter has moved past it.
  return pipeline::applyGeneration(app, args.at("projectId").get<std::string>(),
                                   args.at("mode").get<std::string>(), baseRevisionOf(args));
}

Result<Json> adoptPartialCommand(App& app, const Json& args) {
  return pipeline::adoptPartialGeneration(app, args.at("projectId").get<std::string>());
}

Result<Json> applyRewriteCommand(App& app, const Json& args) {
  return pipeline::applyRewrite(app, args.at("projectId").get<std::string>(),
                                args.at("chapterId").get<std::string>(), optString(args, "content"),
                                baseRevisionOf(args));
}

Result<Json> clearRewriteCommand(App& app, const Json&) {
  // Succeeds with null; clearRewrite refuses while a rewrite is still running.
  QN_TRY(pipeline::clearRewrite(app));
  return Json(nullptr);
}

Result<Json> pipelineStateCommand(App& app, const Json& args) {
  // projectId is optional; a stored result owned by any project other than the one given is passed
  // to its view as hidden.
  return pipeline::pipelineView(app, optString(args, "projectId"));
}

}  // namespace

namespace {

// A generation past the day's usage limit asks once before it runs: the
// refusal is the question, and the author's yes comes back as overLimit.
Status admitGeneration(App& app, const Json& args) {
  // Only a boolean true skips the limit check; a missing key, false, or a value of another type
  // falls through to the test below.
  if (auto o = args.find("overLimit"); o != args.end() && o->is_boolean() && o->get<bool>()) return okStatus();
  // An error while reading the usage stops the admission with that error.
  QN_ASSIGN_OR_RETURN(std::optional<std::string> reason, dailyLimitReached(app));
  // The refusal is an invalid-argument error whose text is the question; the caller answers yes by
  // sending the job again with overLimit true.
  if (reason) return invalidArgumentError(overLimitQuestion(*reason));
  return okStatus();
}

}  // namespace

void registerPipelineCommands(CommandRegistry& r) {
  // The entries marked true are the ones the handlers read with optString, falling back to the
  // chapter's stored values when absent.
  r.add({.name = "assemble_context",
         .args = {{"projectId", A::String}, {"chapterId", A::String}, {"outline", A::String, true},
          {"keyDetails", A::String, true}},
         .usesDb = false, .handler = assembleContextCommand});
  // The only registration here with Access::LocalOnly; the others keep the registry's default
  // access.
  r.add({.name = "context_records",
         .args = {{"projectId", A::String}},
         .handler = pipeline::contextRecordsCommand,
         .access = Access::LocalOnly});
  // The admit hook runs before the job; overLimit is declared only so it passes argument checking,
  // and apply, if given, is checked by runGenerationJob itself.
  registerTaskKind(r, {.kind = "generation",
                       .args = {{"projectId", A::String}, {"chapterId", A::String},
                        {"outline", A::String, true}, {"keyDetails", A::String, true},
                        {"apply", A::String, true}, {"overLimit", A::Boolean, true}},
                       .run = pipeline::runGenerationJob,
                       .admit = admitGeneration});
  // start and end are UTF-16 offsets into content when given, otherwise into the stored body; this
  // kind has no admit hook, so the daily limit is not checked for rewrites.
  registerTaskKind(r, {.kind = "rewrite",
                       .args = {{"projectId", A::String}, {"chapterId", A::String}, {"mode", A::String},
                        {"start", A::Integer}, {"end", A::Integer}, {"instruction", A::String, true},
                        {"content", A::String, true}},
                       .run = pipeline::runRewriteJob});
  // baseRevision is optional; without it the apply writes over whatever body is stored at that
  // moment.
  r.add({.name = "apply_generation",
         .args = {{"projectId", A::String}, {"mode", A::String}, {"baseRevision", A::Integer, true}}, .usesDb = false,
         .handler = applyGenerationCommand});
  r.add({.name = "adopt_partial_generation", .args = {{"projectId", A::String}}, .usesDb = false, .handler = adoptPartialCommand});
  r.add({.name = "apply_rewrite",
         .args = {{"projectId", A::String}, {"chapterId", A::String}, {"content", A::String, true},
          {"baseRevision", A::Integer, true}},
         .usesDb = false,
         .handler = applyRewriteCommand});
  // Takes no arguments: there is one rewrite slot in the pipeline state, not one per project.
  r.add({.name = "clear_rewrite", .usesDb = false, .handler = clearRewriteCommand});
  r.add({.name = "pipeline_state", .args = {{"projectId", A::String, true}}, .usesDb = false, .handler = pipelineStateCommand});
}

}  // namespace qn
