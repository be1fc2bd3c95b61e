/*
 * Accepts, rejects and undoes story-bible proposals. applyProposal picks one applier by
 * target_type. Each applier reads its target through a BibleView of the proposal's project, writes
 * the changed or new record, and returns an ApplyOutcome whose oldValue tells undo what to restore
 * or delete. acceptOne runs the dependency check, the apply and the recording of that old value in
 * one savepoint, and commits only when the proposal was applied. acceptAllProposals calls
 * acceptOne for each pending proposal in typeRank order inside one outer transaction. undoProposal
 * reads applied_old_value back, restores the entity or deletes the created record, then marks the
 * proposal rejected.
 */
#include "pipeline/proposals.h"

#include <algorithm>
#include <vector>

#include "common/ids.h"
#include "common/jstext.h"
#include "db/proposal_store.h"
#include "db/record_json.h"
#include "db/transaction.h"
#include "pipeline/bible_view.h"
#include "assist/prompt_text.h"

namespace qn::pipeline {

namespace {

constexpr const char* kNotPending = "该提案已处理（已接受或已拒绝），不能重复操作";
constexpr const char* kNewRefPrefix = "new:";

// Returns a shared static null when obj is not an object or lacks the key, so lookups can be
// chained, as in member(member(p, "proposed_change"), "relation_update"), without checking each
// level.
const Json& member(const Json& obj, const char* key) {
  static const Json none;
  if (!obj.is_object()) return none;
  auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

// The member when it is a non-empty string, else nullptr.
const std::string* nonEmpty(const Json& obj, const char* key) {
  const Json& v = member(obj, key);
  if (!v.is_string() || v.get_ref<const std::string&>().empty()) return nullptr;
  return &v.get_ref<const std::string&>();
}

// Non-string values, null and numbers included, give the fallback, which defaults to "".
std::string stringOr(const Json& obj, const char* key, const std::string& fallback = {}) {
  const Json& v = member(obj, key);
  return v.is_string() ? v.get<std::string>() : fallback;
}

// The shape stored as applied_old_value. An empty createdId becomes JSON null, so an update
// records {entity: before, created_id: null} and a creation records {entity: null, created_id:
// id}; undoProposal branches on exactly this.
Json oldValue(const char* type, Json entity, const std::string& createdId) {
  return Json{{"entity_type", type},
              {"entity", std::move(entity)},
              {"created_id", createdId.empty() ? Json(nullptr) : Json(createdId)}};
}

// applied stays false and oldValue stays empty, so acceptOne returns before recording anything.
ApplyOutcome notApplicable(std::string message = kNotApplicable) {
  ApplyOutcome o;
  o.message = std::move(message);
  return o;
}

ApplyOutcome applied(Json old) {
  ApplyOutcome o;
  o.applied = true;
  o.oldValue = std::move(old);
  return o;
}

// A party reference of a relationship as a stored character's id, or "".
Result<std::string> partyId(const BibleView& view, const std::string& ref) {
  Json c;
  // "new:Lin" is looked up by the exact name "Lin", and any other non-empty ref by id. An empty
  // ref leaves c null, so the result is "" and applyRelationship reports not applicable.
  if (ref.rfind(kNewRefPrefix, 0) == 0) {
    QN_ASSIGN_OR_RETURN(c, view.characterNamed(ref.substr(std::char_traits<char>::length(kNewRefPrefix))));
  } else if (!ref.empty()) {
    QN_ASSIGN_OR_RETURN(c, view.character(ref));
  }
  return c.is_object() ? field(c, "id") : std::string();
}

Result<ApplyOutcome> applyCharacter(const BibleView& view, const Json& p, const Json& pc) {
  QN_ASSIGN_OR_RETURN(Json before, view.character(field(p, "target_id")));
  if (!before.is_object()) return notApplicable();
  Json after = before;
  // A missing or non-object current_state starts as an empty object. Merge keys overwrite or add,
  // and the others stay: {"mood":"calm","place":"A"} merged with {"mood":"angry"} gives
  // {"mood":"angry","place":"A"}.
  Json state = before["current_state"].is_object() ? before["current_state"] : Json::object();
  const Json& merge = member(pc, "current_state_merge");
  if (merge.is_object()) {
    for (auto it = merge.begin(); it != merge.end(); ++it) state[it.key()] = it.value();
  }
  after["current_state"] = std::move(state);
  // Only non-empty strings overwrite. An empty or absent field keeps the stored value.
  for (const char* key : {"abilities", "goals", "personality", "background"}) {
    if (const std::string* v = nonEmpty(pc, key)) after[key] = *v;
  }
  QN_TRY(view.upsertCharacter(after));
  // The whole record as it was before the change is kept, so undo can put every field back.
  return applied(oldValue("character", std::move(before), ""));
}

Result<ApplyOutcome> applyRelationship(const BibleView& view, const Json& p, const Json& pc) {
  const Json& update = member(pc, "relation_update");
  if (!update.is_object()) return notApplicable();
  QN_ASSIGN_OR_RETURN(std::string a, partyId(view, stringOr(update, "character_a_id")));
  QN_ASSIGN_OR_RETURN(std::string b, partyId(view, stringOr(update, "character_b_id")));
  // Both parties must resolve to stored characters; otherwise nothing is written.
  if (a.empty() || b.empty()) return notApplicable();
  const std::string summary = field(p, "change_summary");
  QN_ASSIGN_OR_RETURN(Json before, view.relationshipBetween(a, b));
  if (before.is_object()) {
    Json after = before;
    if (const std::string* t = nonEmpty(update, "relation_type")) after["relation_type"] = *t;
    if (const std::string* s = nonEmpty(update, "status")) after["status"] = *s;
    const std::string notes = field(before, "history_notes");
    // The summary is appended on a new line, with no leading newline for the first note: "met" and
    // "fought" become "met\nfought".
    after["history_notes"] = notes.empty() ? summary : notes + "\n" + summary;
    QN_TRY(view.upsertRelationship(after));
    return applied(oldValue("relationship", std::move(before), ""));
  }
  // No relationship exists between the pair, so one is created. The null entity and new id make
  // undo delete it.
  const std::string id = newUuid();
  QN_TRY(view.upsertRelationship(
                Json{{"id", id},
                     {"project_id", view.projectId()},
                     {"character_a_id", a},
                     {"character_b_id", b},
                     {"relation_type", stringOr(update, "relation_type")},
                     {"status", stringOr(update, "status")},
                     {"history_notes", summary}}));
  return applied(oldValue("relationship", nullptr, id));
}

Result<ApplyOutcome> applyNewCharacter(const BibleView& view, const Json& p, const Json& pc) {
  const std::string* name = nonEmpty(pc, "name");
  if (name == nullptr) return notApplicable();
  QN_ASSIGN_OR_RETURN(Json existing, view.characterNamed(*name));
  // An exact name match refuses the creation, so accepting two proposals for the same name creates
  // one character.
  if (existing.is_object()) {
    return notApplicable("该提案暂无法应用：人物「" + *name + "」已存在，不会重复创建，已保留在待审核列表。");
  }
  const std::string id = newUuid();
  Json item{{"id", id},
            {"project_id", view.projectId()},
            {"name", *name},
            {"role_type", stringOr(pc, "role_type") == "protagonist" ? "protagonist" : "supporting"}};
  for (const char* key : {"background", "appearance", "personality", "abilities", "goals"}) {
    // Absent text fields are stored as "" rather than left out.
    item[key] = stringOr(pc, key);
  }
  const Json& state = member(pc, "current_state");
  item["current_state"] = state.is_object() ? state : Json::object();
  // Copied as it is, so a proposal with no source chapter stores null.
  item["first_appear_chapter_id"] = member(p, "source_chapter_id");
  QN_TRY(view.upsertCharacter(item));
  return applied(oldValue("character", nullptr, id));
}

Result<ApplyOutcome> applyWorld(const BibleView& view, const Json& p, const Json& pc) {
  const Json& state = member(pc, "state");
  // A blank or non-string state would wipe the entry's state, so it is refused.
  if (!state.is_string() || js::isBlank(state.get<std::string>())) return notApplicable();
  QN_ASSIGN_OR_RETURN(Json before, view.world(field(p, "target_id")));
  if (!before.is_object()) return notApplicable();
  Json after = before;
  // Only current_state changes, trimmed; the other fields keep their stored values.
  after["current_state"] = js::trim(state.get<std::string>());
  QN_TRY(view.upsertWorld(after));
  return applied(oldValue("world", std::move(before), ""));
}

Result<ApplyOutcome> applyForeshadowing(const BibleView& view, const Json& p, const Json& pc) {
  const std::string* given = nonEmpty(pc, "title");
  // The proposed title wins; without one, the proposal's target_label names the foreshadowing both
  // for lookup and for creation.
  const std::string title = given != nullptr ? *given : field(p, "target_label");
  QN_ASSIGN_OR_RETURN(Json existing, view.foreshadowingTitled(title));
  // The presence of the "description" key, whatever its value, selects planting a new
  // foreshadowing; its absence selects paying off an existing one.
  if (pc.is_object() && pc.contains("description")) {
    if (existing.is_object()) {
      return notApplicable("该提案暂无法应用：伏笔「" + title + "」已存在，不会重复创建，已保留在待审核列表。");
    }
    // No id is passed, so the created id is read back from the returned row for undo.
    QN_ASSIGN_OR_RETURN(Json created,
                        view.upsertForeshadowing(
                               Json{{"project_id", view.projectId()},
                                    {"title", title},
                                    {"description", stringOr(pc, "description")},
                                    {"planted_chapter_id", member(p, "source_chapter_id")},
                                    {"status", "planted"}}));
    return applied(oldValue("foreshadowing", nullptr, field(created, "id")));
  }
  // A payoff needs a stored foreshadowing of exactly that title.
  if (!existing.is_object()) return notApplicable();
  Json after = existing;
  // Set to paid_off whatever the previous status was; the previous record is kept for undo.
  after["status"] = "paid_off";
  after["payoff_chapter_id"] = member(p, "source_chapter_id");
  QN_TRY(view.upsertForeshadowing(after));
  return applied(oldValue("foreshadowing", std::move(existing), ""));
}

// A relationship naming a new character ("new:" + name) waits until a
// character of exactly that name exists.
Result<bool> dependenciesMet(const BibleView& view, const Json& p) {
  // Only relationships can depend on other proposals; every other type is ready at once.
  if (field(p, "target_type") != "relationship") return true;
  const Json& update = member(member(p, "proposed_change"), "relation_update");
  for (const char* key : {"character_a_id", "character_b_id"}) {
    const std::string ref = stringOr(update, key);
    // Plain ids are not checked here; applyRelationship reports those as not applicable.
    if (ref.rfind(kNewRefPrefix, 0) != 0) continue;
    QN_ASSIGN_OR_RETURN(Json c, view.characterNamed(ref.substr(std::char_traits<char>::length(kNewRefPrefix))));
    if (!c.is_object()) return false;
  }
  return true;
}

// Unknown types rank 5, after every known type.
int typeRank(const std::string& type) {
  static const char* const kOrder[] = {"new_character", "character", "relationship", "world",
                                       "foreshadowing"};
  for (int i = 0; i < 5; ++i) {
    if (type == kOrder[i]) return i;
  }
  return 5;
}

// One acceptance inside its own savepoint. An outcome for "applied" and
// "not applicable"; an error when recording failed (nothing is kept).
Result<ApplyOutcome> acceptOne(App& app, const Json& proposal) {
  Transaction sp(*app.db);
  QN_TRY(sp.begin());
  const BibleView view(app, field(proposal, "project_id"));
  auto ready = dependenciesMet(view, proposal);
  // A lookup error during the check counts as not ready, just as an unmet dependency does.
  if (!ready.ok() || !*ready) return notApplicable();
  auto outcome = applyProposal(app, proposal);
  // A command failing during the apply counts as "not applicable".
  if (!outcome.ok()) return notApplicable();
  // A not-applicable outcome returns before commit, so nothing is recorded and the proposal stays
  // pending.
  if (!outcome->applied) return outcome;
  // The old value is recorded in the same savepoint as the write. An error here or at commit
  // propagates, and the caller sees a failure rather than an outcome.
  QN_TRY(store::setProposalApplied(*app.db, field(proposal, "id"), outcome->oldValue));
  QN_TRY(sp.commit());
  return outcome;
}

Result<Json> pendingProposal(App& app, const std::string& id) {
  QN_ASSIGN_OR_RETURN(Json p, loadProposal(app, id));
  if (!p.is_object()) return notFoundError("提案不存在: " + id);
  // Any status other than pending is refused, so a second accept or a reject after accepting fails
  // and writes nothing.
  if (field(p, "status") != "pending") return err(kNotPending);
  return p;
}


}  // namespace

int dependencyRank(const std::string& targetType) { return typeRank(targetType); }

Result<ApplyOutcome> applyProposal(App& app, const Json& proposal) {
  const BibleView view(app, field(proposal, "project_id"));
  const Json& pc = member(proposal, "proposed_change");
  const std::string type = field(proposal, "target_type");
  // An unknown target_type falls through to not applicable rather than to an error.
  if (type == "character") return applyCharacter(view, proposal, pc);
  if (type == "relationship") return applyRelationship(view, proposal, pc);
  if (type == "new_character") return applyNewCharacter(view, proposal, pc);
  if (type == "world") return applyWorld(view, proposal, pc);
  if (type == "foreshadowing") return applyForeshadowing(view, proposal, pc);
  return notApplicable();
}

Result<Json> acceptProposal(App& app, const std::string& proposalId) {
  QN_ASSIGN_OR_RETURN(Json p, pendingProposal(app, proposalId));
  QN_ASSIGN_OR_RETURN(ApplyOutcome outcome, acceptOne(app, p));
  // Not applicable is a successful reply carrying the reason, not an error.
  if (!outcome.applied) return Json{{"accepted", false}, {"message", outcome.message}};
  QN_ASSIGN_OR_RETURN(Json after, loadProposal(app, proposalId));
  return Json{{"accepted", true}, {"proposal", std::move(after)}};
}

Result<Json> acceptAllProposals(App& app, const std::string& projectId) {
  QN_ASSIGN_OR_RETURN(auto listed, store::listProposals(*app.db, projectId, "pending"));
  const Json pending = toJson(std::move(listed));
  std::vector<const Json*> order;
  for (const auto& p : pending) order.push_back(&p);
  // stable_sort keeps the store's listing order within a type. Only the type rank reorders, so new
  // characters are created before the relationships that name them.
  std::stable_sort(order.begin(), order.end(), [](const Json* a, const Json* b) {
    return typeRank(field(*a, "target_type")) < typeRank(field(*b, "target_type"));
  });

  // One transaction for the run; each acceptance is its own savepoint
  // inside it, so an acceptance that fails to record is undone alone.
  Transaction all(*app.db);
  QN_TRY(all.begin());
  int64_t accepted = 0;
  Json failures = Json::array();
  for (const Json* p : order) {
    const std::string id = field(*p, "id");
    // An earlier acceptance of the run may have settled this one.
    QN_ASSIGN_OR_RETURN(auto now, store::proposal(*app.db, id));
    if (!now || now->status != "pending") continue;
    auto outcome = acceptOne(app, *p);
    // Proposals accepted earlier in the run are committed before the error is returned, so a later
    // failure does not lose them.
    if (!outcome.ok()) {
      // Keep what was accepted before the failure.
      QN_TRY(all.commit());
      return outcome.takeError();
    }
    if (outcome->applied) {
      ++accepted;
    } else {
      failures.push_back(Json{{"id", id}, {"target_label", field(*p, "target_label")},
                              {"message", outcome->message}});
    }
  }
  QN_TRY(all.commit());
  // For example, 3 applied and 1 not applicable gives "已接受 3 条提案，1 条无法应用已保留". With nothing
  // pending, the message stays null.
  const auto failed = static_cast<int64_t>(failures.size());
  Json message = nullptr;
  if (failed > 0) {
    message = "已接受 " + std::to_string(accepted) + " 条提案，" + std::to_string(failed) + " 条无法应用已保留";
  } else if (accepted > 0) {
    message = "已接受全部 " + std::to_string(accepted) + " 条提案";
  }
  return Json{{"accepted", accepted}, {"failed", failed}, {"failures", std::move(failures)},
              {"message", std::move(message)}};
}

Status rejectProposal(App& app, const std::string& proposalId) {
  // The pending check comes first, so an accepted proposal cannot be rejected this way and has to
  // be undone instead.
  QN_TRY(pendingProposal(app, proposalId));
  QN_TRY(store::setProposalStatus(*app.db, proposalId, "rejected"));
  return okStatus();
}

Result<Json> undoProposal(App& app, const std::string& proposalId) {
  QN_ASSIGN_OR_RETURN(Json p, loadProposal(app, proposalId));
  if (!p.is_object()) return notFoundError("提案不存在: " + proposalId);
  if (field(p, "status") != "accepted") return err("只有已接受的提案可以撤销");
  const Json& old = member(p, "applied_old_value");
  // A proposal accepted without a recorded old value cannot be undone automatically.
  if (!old.is_object()) return err(kNoOldValue);
  const std::string type = stringOr(old, "entity_type");
  if (!store::canRestore(type)) return err("无法识别的旧值类型: " + type);
  const std::string projectId = field(p, "project_id");

  Transaction sp(*app.db);
  QN_TRY(sp.begin());
  const Json& entity = member(old, "entity");
  // A recorded entity means an update, which is restored; a created id means a creation, which is
  // deleted; neither means there is nothing to do, and the function returns before the commit.
  if (entity.is_object()) {
    QN_TRY(store::restoreRecord(*app.db, type, projectId, entity));
  } else if (const std::string* created = nonEmpty(old, "created_id")) {
    QN_TRY(store::deleteRestorableRecord(*app.db, type, projectId, *created));
  } else {
    return err(kNoOldValue);
  }
  // The rejected status also blocks a second undo, since only accepted proposals pass the check
  // above.
  QN_TRY(store::setProposalStatus(*app.db, proposalId, "rejected"));
  QN_TRY(sp.commit());
  return loadProposal(app, proposalId);
}

}  // namespace qn::pipeline
