/*
 * Builds the label/old/new rows the proposal queue shows for each proposal, and assembles the
 * queue itself. proposalChangeRows reads status, applied_old_value and target_type from a proposal
 * row and dispatches to one builder per target type. Each builder reads live records through a
 * BibleView and collects rows in a Rows accumulator, which replaces blank texts with a
 * placeholder. proposalQueue loads pending and accepted proposals from the store, orders the
 * pending ones by dependency rank, and attaches change_rows to each through proposalChangeRows, so
 * an error in any row lookup fails the whole queue.
 */
#include "pipeline/change_rows.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/jstext.h"
#include "db/proposal_store.h"
#include "db/record_json.h"
#include "pipeline/bible_view.h"
#include "assist/prompt_text.h"
#include "pipeline/proposals.h"

namespace qn::pipeline {

namespace {

// Shown in place of any blank old or new text by Rows::shown; an old value given as nullopt stays
// JSON null instead.
constexpr const char* kBlank = "（空）";

// Returns a static null Json when obj is not an object or lacks key, so chained lookups such as
// member(member(p, a), b) never throw and later is_object() tests simply fail.
const Json& member(const Json& obj, const char* key) {
  static const Json none;
  if (!obj.is_object()) return none;
  auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

// A string of only blank characters counts as absent, so builders skip a proposed field set to
// spaces.
bool nonBlankString(const Json& v) { return v.is_string() && !js::isBlank(v.get<std::string>()); }

// Accumulates [{label, old, new}] objects in insertion order; old stays JSON null unless an old
// value is passed, so the page can show the new value alone.
class Rows {
 public:
  void add(const std::string& label, std::optional<std::string> old, const std::string& now) {
    Json row{{"label", label}, {"old", nullptr}, {"new", shown(now)}};
    if (old) row["old"] = shown(*old);
    rows_.push_back(std::move(row));
  }
  bool empty() const { return rows_.empty(); }
  // Moves the array out; each builder calls this once as its final step.
  Json take() { return std::move(rows_); }

 private:
  static std::string shown(const std::string& s) { return js::isBlank(s) ? kBlank : s; }
  Json rows_ = Json::array();
};

std::string roleText(const std::string& role) { return role == "protagonist" ? "主要角色" : "次要角色"; }

// When accepted, before is the snapshot recorded at acceptance and after is the live record, found
// by created_id or else target_id; otherwise before is the live record and new values come from
// the proposal.
Result<Json> characterRows(const BibleView& view, const Json& p, bool accepted, const Json& old) {
  const Json& pc = member(p, "proposed_change");
  Json before, after;
  if (accepted) {
    before = member(old, "entity");
    const std::string created = field(old, "created_id");
    QN_ASSIGN_OR_RETURN(after, view.character(created.empty() ? field(p, "target_id") : created));
  } else {
    QN_ASSIGN_OR_RETURN(before, view.character(field(p, "target_id")));
  }
  const bool hasBefore = before.is_object();
  Rows rows;
  static const std::pair<const char*, const char*> kFields[] = {
      {"abilities", "能力/等级"}, {"goals", "目标"}, {"personality", "性格"}, {"background", "身份背景"}};
  for (const auto& [key, label] : kFields) {
    // Only keys the proposal sets to a non-blank string get a row; other fields of the record are
    // not compared.
    if (!nonBlankString(member(pc, key))) continue;
    const std::string proposed = member(pc, key).get<std::string>();
    std::optional<std::string> o;
    // Without a before record the row's old stays null, showing only the new value.
    if (hasBefore) o = field(before, key);
    const std::string afterValue = field(after, key);
    // After acceptance the stored value wins unless empty: goals proposed as "A" and later edited
    // to "B" show "B"; an empty stored value falls back to the proposed "A".
    rows.add(label, o, accepted && !afterValue.empty() ? afterValue : proposed);
  }
  const Json& merge = member(pc, "current_state_merge");
  if (merge.is_object()) {
    const Json& beforeState = member(before, "current_state");
    const Json& afterState = member(after, "current_state");
    for (auto it = merge.begin(); it != merge.end(); ++it) {
      std::optional<std::string> o;
      // A key absent from the old state leaves old null, so the row reads as a newly added state
      // entry.
      if (beforeState.is_object() && beforeState.contains(it.key())) o = valueText(beforeState[it.key()]);
      std::string now = valueText(it.value());
      if (accepted && afterState.is_object() && afterState.contains(it.key())) {
        now = valueText(afterState[it.key()]);
      }
      rows.add("状态·" + it.key(), o, now);
    }
  }
  // When no listed field and no state key produced a row, one row with the change summary keeps
  // the list from being empty.
  if (rows.empty()) rows.add("内容", std::nullopt, field(p, "change_summary"));
  return rows.take();
}

Result<std::string> partyName(const BibleView& view, const std::string& ref) {
  // A party not yet created is referenced as "new:" plus its name; the text after the four-byte
  // prefix is shown as is, so "new:X" shows "X".
  if (ref.rfind("new:", 0) == 0) return ref.substr(4);
  QN_ASSIGN_OR_RETURN(Json c, view.character(ref));
  // When no character has this id the raw reference is shown instead of failing.
  return c.is_object() ? field(c, "name") : ref;
}

Result<Json> relationshipRows(const BibleView& view, const Json& p, const Json& update, bool accepted,
                              const Json& old) {
  const std::string a = field(update, "character_a_id");
  const std::string b = field(update, "character_b_id");
  Json before, after;
  if (accepted) {
    before = member(old, "entity");
    // A snapshot entity carries the id of the updated relationship; without one the relationship
    // was created, so created_id locates it.
    const std::string id = before.is_object() ? field(before, "id") : field(old, "created_id");
    QN_ASSIGN_OR_RETURN(after, view.relationship(id));
  } else {
    QN_ASSIGN_OR_RETURN(before, view.relationshipBetween(a, b));
  }
  Rows rows;
  QN_ASSIGN_OR_RETURN(std::string nameA, partyName(view, a));
  QN_ASSIGN_OR_RETURN(std::string nameB, partyName(view, b));
  rows.add("人物", std::nullopt, nameA + " ↔ " + nameB);
  const std::string type = field(update, "relation_type");
  const std::string status = field(update, "status");
  // An existing relationship compares type and status; after acceptance the live record supplies
  // the new side, otherwise the proposed values do.
  if (before.is_object()) {
    rows.add("关系类型", field(before, "relation_type"),
             after.is_object() ? field(after, "relation_type") : type);
    rows.add("状态", field(before, "status"), after.is_object() ? field(after, "status") : status);
  } else {
    rows.add("关系类型", std::nullopt, type);
    // A new relationship with no status gets no status row, while its type row is always added
    // even when empty.
    if (!status.empty()) rows.add("状态", std::nullopt, status);
  }
  rows.add("变化说明", std::nullopt, field(p, "change_summary"));
  return rows.take();
}

Result<Json> newCharacterRows(const BibleView& view, const Json& p, bool accepted, const Json& old) {
  const Json& pc = member(p, "proposed_change");
  Json after;
  if (accepted) {
    QN_ASSIGN_OR_RETURN(after, view.character(field(old, "created_id")));
  }
  Rows rows;
  if (nonBlankString(member(pc, "role_type"))) {
    const std::string role = after.is_object() ? field(after, "role_type") : field(pc, "role_type");
    rows.add("角色定位", std::nullopt, roleText(role));
  }
  static const std::pair<const char*, const char*> kFields[] = {
      {"background", "身份背景"}, {"appearance", "外貌"}, {"personality", "性格"},
      {"abilities", "能力/等级"}, {"goals", "目标"}};
  for (const auto& [key, label] : kFields) {
    if (!nonBlankString(member(pc, key))) continue;
    const std::string stored = field(after, key);
    rows.add(label, std::nullopt, !stored.empty() ? stored : field(pc, key));
  }
  const Json& state = member(pc, "current_state");
  const Json& afterState = member(after, "current_state");
  if (state.is_object()) {
    for (auto it = state.begin(); it != state.end(); ++it) {
      std::string now = valueText(it.value());
      if (afterState.is_object() && afterState.contains(it.key())) now = valueText(afterState[it.key()]);
      rows.add("状态·" + it.key(), std::nullopt, now);
    }
  }
  if (rows.empty()) rows.add("新角色", std::nullopt, field(p, "target_label"));
  return rows.take();
}

Result<Json> worldRows(const BibleView& view, const Json& p, bool accepted, const Json& old) {
  // The proposed state is always read, though after acceptance it is only used when the world
  // entry no longer exists.
  const std::string proposed = field(member(p, "proposed_change"), "state");
  QN_ASSIGN_OR_RETURN(Json current, view.world(field(p, "target_id")));
  Rows rows;
  const Json& entity = member(old, "entity");
  // With a snapshot, the snapshot's state is old and the live state new; otherwise the live state
  // is old (null when the entry is missing) and the proposal new.
  if (accepted && entity.is_object()) {
    rows.add("当前状态", field(entity, "current_state"),
             current.is_object() ? field(current, "current_state") : proposed);
  } else {
    std::optional<std::string> o;
    if (current.is_object()) o = field(current, "current_state");
    rows.add("当前状态", o, proposed);
  }
  return rows.take();
}

Result<Json> foreshadowingRows(const BibleView& view, const Json& p, bool accepted, const Json& old) {
  const Json& pc = member(p, "proposed_change");
  const Json& entity = member(old, "entity");
  Rows rows;
  if (accepted && entity.is_object()) {
    QN_ASSIGN_OR_RETURN(Json current, view.foreshadowing(field(entity, "id")));
    const std::string before = field(entity, "description");
    rows.add("内容", before, current.is_object() ? field(current, "description") : before);
    // The old side is fixed as planted; the new side shows paid-off only when the live record's
    // status is exactly "paid_off".
    rows.add("状态", std::string("埋下"), field(current, "status") == "paid_off" ? "已回收" : "埋下");
  } else if (pc.is_object() && pc.contains("description")) {
    rows.add("内容", std::nullopt, field(pc, "description"));
    rows.add("状态", std::nullopt, "埋下");
  } else {
    // Any other foreshadowing proposal is read as paying one off: planted becomes paid-off.
    rows.add("状态", std::string("埋下"), "已回收");
  }
  return rows.take();
}

Json withRows(Json proposal, Json rows) {
  proposal["change_rows"] = std::move(rows);
  return proposal;
}

}  // namespace

Result<Json> proposalChangeRows(App& app, const Json& p) {
  const BibleView view(app, field(p, "project_id"));
  const Json& old = member(p, "applied_old_value");
  // An accepted proposal whose old value is not an object is handled as not accepted, so its rows
  // compare the live record with the proposed change.
  const bool accepted = field(p, "status") == "accepted" && old.is_object();
  const std::string type = field(p, "target_type");
  const Json& update = member(member(p, "proposed_change"), "relation_update");
  if (type == "character") return characterRows(view, p, accepted, old);
  // A relationship proposal without a relation_update object falls through to the generic summary
  // row below.
  if (type == "relationship" && update.is_object()) return relationshipRows(view, p, update, accepted, old);
  if (type == "new_character") return newCharacterRows(view, p, accepted, old);
  if (type == "world") return worldRows(view, p, accepted, old);
  if (type == "foreshadowing") return foreshadowingRows(view, p, accepted, old);
  Rows rows;
  rows.add("内容", std::nullopt, field(p, "change_summary"));
  return rows.take();
}

Result<Json> proposalQueue(App& app, const std::string& projectId) {
  // Each proposal names the chapter it was extracted from (null when it has
  // none or the chapter is gone).
  auto asJson = [](std::vector<store::QueuedProposal> queue) {
    Json rows = Json::array();
    for (auto& q : queue) {
      Json p = toJson(std::move(q.proposal));
      // A missing chapter sequence or title becomes JSON null rather than an absent key, so every
      // row has both keys.
      p["source_chapter_seq"] = q.sourceChapterSeq ? Json(*q.sourceChapterSeq) : Json();
      p["source_chapter_title"] = q.sourceChapterTitle ? Json(*q.sourceChapterTitle) : Json();
      rows.push_back(std::move(p));
    }
    return rows;
  };
  QN_ASSIGN_OR_RETURN(auto pendingQueue, store::proposalQueue(*app.db, projectId, "pending", false));
  QN_ASSIGN_OR_RETURN(auto acceptedQueue, store::proposalQueue(*app.db, projectId, "accepted", true));
  Json pending = asJson(std::move(pendingQueue));
  Json accepted = asJson(std::move(acceptedQueue));
  // Pending ones in dependency order (newest first within a type), the
  // order accept-all applies them in.
  std::vector<Json> ordered(pending.begin(), pending.end());
  // The stable sort keeps the store's order within a rank, so proposals of one target type stay as
  // loaded.
  std::stable_sort(ordered.begin(), ordered.end(), [](const Json& a, const Json& b) {
    return dependencyRank(field(a, "target_type")) < dependencyRank(field(b, "target_type"));
  });
  Json out{{"pending", Json::array()}, {"undoable", Json::array()}};
  for (auto& p : ordered) {
    QN_ASSIGN_OR_RETURN(Json rows, proposalChangeRows(app, p));
    out["pending"].push_back(withRows(std::move(p), std::move(rows)));
  }
  for (auto& p : accepted) {
    // Accepted proposals without an old-value object are left out of undoable.
    if (!p["applied_old_value"].is_object()) continue;
    QN_ASSIGN_OR_RETURN(Json rows, proposalChangeRows(app, p));
    out["undoable"].push_back(withRows(std::move(p), std::move(rows)));
  }
  return out;
}

}  // namespace qn::pipeline
