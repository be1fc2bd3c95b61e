// Commands of finalisation and review: the finalize job and the proposal
// queue's actions, the style assistants and the character designer's jobs,
// and the style draft the assistants fill.
//
// Proposal commands hold the database lock (usesDb) and call the record
// functions directly; the jobs run on task threads and reach the database
// through the registry like any other caller.
#include "host/commands.h"
#include "host/tasks.h"
#include "pipeline/bible_view.h"
#include "pipeline/change_rows.h"
#include "pipeline/character_designer.h"
#include "pipeline/finalize.h"
#include "pipeline/memory_build.h"
#include "pipeline/proposals.h"
#include "style/assistant_tasks.h"
#include "style/style_draft.h"

namespace qn {

namespace {

using A = ArgType;


Result<Json> acceptProposalCommand(App& app, const Json& args) {
  return pipeline::acceptProposal(app, argText(args, "id"));
}

Result<Json> acceptAllCommand(App& app, const Json& args) {
  return pipeline::acceptAllProposals(app, argText(args, "projectId"));
}

Result<Json> rejectProposalCommand(App& app, const Json& args) {
  QN_TRY(pipeline::rejectProposal(app, argText(args, "id")));
  return Json(nullptr);
}

Result<Json> undoProposalCommand(App& app, const Json& args) {
  return pipeline::undoProposal(app, argText(args, "id"));
}

Result<Json> changeRowsCommand(App& app, const Json& args) {
  const std::string id = argText(args, "id");
  QN_ASSIGN_OR_RETURN(Json p, pipeline::loadProposal(app, id));
  if (!p.is_object()) return err("提案不存在: " + id);
  return pipeline::proposalChangeRows(app, p);
}

Result<Json> queueCommand(App& app, const Json& args) {
  return pipeline::proposalQueue(app, argText(args, "projectId"));
}

Result<Json> memoryStateCommand(App& app, const Json& args) {
  return pipeline::memoryBuildState(app, argText(args, "projectId"));
}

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

void registerReviewCommands(CommandRegistry& r) {
  // Building a book's memory: the estimate, the job, its stored run.
  r.add({"estimate_memory_build",
         {{"projectId", A::String}, {"fromSeq", A::Integer, true}, {"toSeq", A::Integer, true}}, false,
         pipeline::estimateMemoryBuild});
  registerTaskKind(r, {pipeline::kMemoryBuildKind,
                       {{"projectId", A::String}, {"fromSeq", A::Integer, true}, {"toSeq", A::Integer, true},
                        {"markFinal", A::Boolean, true}, {"resume", A::Boolean, true},
                        {"retry", A::Array, true}},
                       pipeline::runMemoryBuildJob});
  r.add({"memory_build_state", {{"projectId", A::String}}, false, memoryStateCommand});
  r.add({"pause_memory_build", {}, false, pauseMemoryCommand});
  r.add({"stop_memory_build", {}, false, stopMemoryCommand});
  r.add({"discard_memory_build", {{"projectId", A::String}}, false, discardMemoryCommand});
  registerTaskKind(r, {"finalize",
                       {{"projectId", A::String}, {"chapterId", A::String},
                        {"refinalize", A::Boolean, true}, {"content", A::String, true},
                        {"baseRevision", A::Integer, true}},
                       pipeline::runFinalizeJob});
  r.add({"accept_proposal", {{"id", A::String}}, true, acceptProposalCommand});
  r.add({"accept_all_proposals", {{"projectId", A::String}}, true, acceptAllCommand});
  r.add({"reject_proposal", {{"id", A::String}}, true, rejectProposalCommand});
  r.add({"undo_proposal", {{"id", A::String}}, true, undoProposalCommand});
  r.add({"proposal_change_rows", {{"id", A::String}}, true, changeRowsCommand});
  r.add({"proposal_queue", {{"projectId", A::String}}, true, queueCommand});

  registerTaskKind(r, {"style_design", {{"mode", A::String}, {"text", A::String, true}},
                       style::runStyleDesignJob});
  registerTaskKind(r, {"style_refine",
                       {{"draftKey", A::String}, {"excerptKey", A::String}, {"feedback", A::String}},
                       style::runStyleRefineJob});
  registerTaskKind(r, {"style_polish", {{"projectId", A::String}}, style::runStylePolishJob});
  r.add({"style_draft_get", {}, false, [](App& app, const Json&) -> Result<Json> {
           return style::draftView(app);
         }});
  r.add({"style_draft_set", {{"draft", A::Object}}, false, [](App& app, const Json& args) -> Result<Json> {
           return style::setDraft(app, args.at("draft"));
         }});
  r.add({"style_draft_reset", {}, false, [](App& app, const Json&) -> Result<Json> {
           style::resetDraft(app);
           return Json(nullptr);
         }});

  registerTaskKind(r, {"character_naming",
                       {{"projectId", A::String, true}, {"roleType", A::String, true},
                        {"appearance", A::String, true}, {"personality", A::String, true},
                        {"abilities", A::String, true}, {"goals", A::String, true}},
                       pipeline::runCharacterNamingJob});
  registerTaskKind(r, {"character_reference",
                       {{"projectId", A::String, true}, {"reference", A::String},
                        {"roleType", A::String, true}, {"name", A::String, true}},
                       pipeline::runCharacterReferenceJob});
}

}  // namespace qn
