// Commands of finalisation and review: the finalize job and the proposal
// queue's actions, the memory build and the character designer's jobs.
//
// Proposal commands hold the database lock (usesDb) and call the record
// functions directly; the jobs run on task threads and reach the database
// through the registry like any other caller.
#include "kernel/commands.h"
#include "kernel/tasks.h"
#include "pipeline/bible_view.h"
#include "pipeline/change_rows.h"
#include "pipeline/character_designer.h"
#include "pipeline/finalize.h"
#include "pipeline/memory_build.h"
#include "pipeline/proposals.h"

namespace qn {

namespace {

using A = ArgType;


// Passes the "id" argument straight through and returns the Json that acceptProposal gives. Like
// the other proposal commands, it is registered without usesDb = false.
Result<Json> acceptProposalCommand(App& app, const Json& args) {
  return pipeline::acceptProposal(app, argText(args, "id"));
}

Result<Json> acceptAllCommand(App& app, const Json& args) {
  return pipeline::acceptAllProposals(app, argText(args, "projectId"));
}

// A rejection has no result of its own: errors propagate through QN_TRY, and success answers null.
Result<Json> rejectProposalCommand(App& app, const Json& args) {
  QN_TRY(pipeline::rejectProposal(app, argText(args, "id")));
  return Json(nullptr);
}

Result<Json> undoProposalCommand(App& app, const Json& args) {
  return pipeline::undoProposal(app, argText(args, "id"));
}

// A proposal that loads as anything other than an object becomes a not-found error naming the id,
// so proposalChangeRows is only ever given an object.
Result<Json> changeRowsCommand(App& app, const Json& args) {
  const std::string id = argText(args, "id");
  QN_ASSIGN_OR_RETURN(Json p, pipeline::loadProposal(app, id));
  if (!p.is_object()) return notFoundError("提案不存在: " + id);
  return pipeline::proposalChangeRows(app, p);
}

Result<Json> queueCommand(App& app, const Json& args) {
  return pipeline::proposalQueue(app, argText(args, "projectId"));
}

Result<Json> memoryStateCommand(App& app, const Json& args) {
  return pipeline::memoryBuildState(app, argText(args, "projectId"));
}

// Pause and stop take no arguments and act on the app's memory build as a whole. Discard, by
// contrast, is scoped to a projectId.
Result<Json> pauseMemoryCommand(App& app, const Json&) {
  QN_TRY(pipeline::pauseMemoryBuild(app));
  return Json(nullptr);
}

Result<Json> stopMemoryCommand(App& app, const Json&) {
  QN_TRY(pipeline::stopMemoryBuild(app));
  return Json(nullptr);
}

Result<Json> discardMemoryCommand(App& app, const Json& args) {
  QN_TRY(pipeline::discardMemoryBuild(app, argText(args, "projectId")));
  return Json(nullptr);
}

}  // namespace

// The memory-build commands are registered with usesDb = false, while the proposal commands keep
// the registry's default. The jobs are registered through registerTaskKind with their run
// functions, and their arguments are checked against the listed types, where a trailing true marks
// an argument as optional.
void registerReviewCommands(CommandRegistry& r) {
  // Building a book's memory: the estimate, the job, its stored run.
  r.add({.name = "estimate_memory_build",
         .args = {{"projectId", A::String}, {"fromSeq", A::Integer, true}, {"toSeq", A::Integer, true}}, .usesDb = false,
         .handler = pipeline::estimateMemoryBuild});
  // Only projectId is required. The seq range, markFinal, resume and the retry array may each be
  // left out.
  registerTaskKind(r, {.kind = pipeline::kMemoryBuildKind,
                       .args = {{"projectId", A::String}, {"fromSeq", A::Integer, true}, {"toSeq", A::Integer, true},
                        {"markFinal", A::Boolean, true}, {"resume", A::Boolean, true},
                        {"retry", A::Array, true}},
                       .run = pipeline::runMemoryBuildJob});
  r.add({.name = "memory_build_state", .args = {{"projectId", A::String}}, .usesDb = false, .handler = memoryStateCommand});
  r.add({.name = "list_resumable_memory_builds", .usesDb = false,
         .handler = [](App& app, const Json&) { return pipeline::resumableMemoryBuilds(app); }});
  r.add({.name = "pause_memory_build", .usesDb = false, .handler = pauseMemoryCommand});
  r.add({.name = "stop_memory_build", .usesDb = false, .handler = stopMemoryCommand});
  r.add({.name = "discard_memory_build", .args = {{"projectId", A::String}}, .usesDb = false, .handler = discardMemoryCommand});
  // The chapter's content and the baseRevision it was edited from are optional, and so is
  // refinalize.
  registerTaskKind(r, {.kind = "finalize",
                       .args = {{"projectId", A::String}, {"chapterId", A::String},
                        {"refinalize", A::Boolean, true}, {"content", A::String, true},
                        {"baseRevision", A::Integer, true}},
                       .run = pipeline::runFinalizeJob});
  r.add({.name = "accept_proposal", .args = {{"id", A::String}}, .handler = acceptProposalCommand});
  r.add({.name = "accept_all_proposals", .args = {{"projectId", A::String}}, .handler = acceptAllCommand});
  r.add({.name = "reject_proposal", .args = {{"id", A::String}}, .handler = rejectProposalCommand});
  r.add({.name = "undo_proposal", .args = {{"id", A::String}}, .handler = undoProposalCommand});
  r.add({.name = "proposal_change_rows", .args = {{"id", A::String}}, .handler = changeRowsCommand});
  r.add({.name = "proposal_queue", .args = {{"projectId", A::String}}, .handler = queueCommand});

  // Every argument of the naming job is optional, projectId included.
  registerTaskKind(r, {.kind = "character_naming",
                       .args = {{"projectId", A::String, true}, {"roleType", A::String, true},
                        {"appearance", A::String, true}, {"personality", A::String, true},
                        {"abilities", A::String, true}, {"goals", A::String, true}},
                       .run = pipeline::runCharacterNamingJob});
  // Here the reference text is the one required argument, while projectId, roleType and name may
  // be omitted.
  registerTaskKind(r, {.kind = "character_reference",
                       .args = {{"projectId", A::String, true}, {"reference", A::String},
                        {"roleType", A::String, true}, {"name", A::String, true}},
                       .run = pipeline::runCharacterReferenceJob});
}

}  // namespace qn
