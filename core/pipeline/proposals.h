// Proposal application and undo: what the proposal queue's buttons do.
//
// Accepting writes the proposed change into the story bible and records,
// in the proposal's applied_old_value, what the target looked like before:
//   {entity_type, entity, created_id}
// — `entity` the complete record before the change (or null when the
// acceptance created a record), `created_id` the id of the created record
// (or null). Undo restores the recorded record, or deletes the created one,
// and marks the proposal rejected. The record keeps only the 30 newest
// accepted proposals' old values (set_proposal_applied); older ones can no
// longer be undone.
//
// Invariants:
// - Only a pending proposal can be accepted; a second accept of the same
//   proposal fails and changes nothing (a double click applies it once).
// - A proposal that cannot be applied (target missing, a new character it
//   depends on not accepted yet, a character or planted foreshadowing of
//   the same exact name or title already present) writes nothing and stays
//   pending, with a message saying why.
// - Applying and recording happen together: each acceptance and each undo
//   is one savepoint, so a failure leaves no half-applied change.
// - Undo restores exactly the fields recorded in the old value, even after
//   the record was edited by hand; columns the old value does not hold are
//   left as they are.
//
// All functions run inside command handlers, on the caller's database lock.
#pragma once

#include <string>

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"

namespace qn::pipeline {

inline constexpr const char* kNotApplicable =
    "该提案暂无法应用：目标实体不存在或前置条件未满足（如其依赖的新角色提案尚未接受），已保留在待审核列表。";
inline constexpr const char* kNoOldValue =
    "该提案较早，未保留应用前旧值，无法自动撤销。请到对应页面手动修改。";

struct ApplyOutcome {
  bool applied = false;
  std::string message;  // why not, when not applied
  Json oldValue;        // {entity_type, entity, created_id} when applied
};

// Where a proposal of this type comes in dependency order: new characters,
// then characters, relationships, world entries, foreshadowings, other
// types. Accept-all applies in this order and the queue lists in it, so
// accepting from the top never meets a proposal waiting for a later one.
int dependencyRank(const std::string& targetType);

// Writes the proposal's change (no status change, no record of it).
// Errors are command failures; "not applicable" is an outcome.
Result<ApplyOutcome> applyProposal(App& app, const Json& proposal);

// {accepted: true, proposal} or {accepted: false, message}. Fails when the
// proposal does not exist or is no longer pending.
Result<Json> acceptProposal(App& app, const std::string& proposalId);

// Accepts the book's pending proposals in dependency order: new characters,
// then characters, relationships, world entries, foreshadowings, other
// types; newest first within a type. {accepted, failed, failures, message}.
Result<Json> acceptAllProposals(App& app, const std::string& projectId);

// Marks a pending proposal rejected.
Status rejectProposal(App& app, const std::string& proposalId);

// Restores what an accepted proposal changed and marks it rejected.
Result<Json> undoProposal(App& app, const std::string& proposalId);

}  // namespace qn::pipeline
