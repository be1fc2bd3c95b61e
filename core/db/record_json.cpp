/*
 * Converts between JSON and the typed records of db/records.h. The toJson overloads each build one
 * object whose keys follow the table's column list, appending members through Obj directly into
 * the object's storage instead of inserting keys one at a time. The *FromJson readers turn objects
 * sent by the page into typed write and patch values, reading fields through the fields:: helpers,
 * so a missing key takes that helper's empty value. The local optText narrows a field to a string
 * or nothing.
 */
#include "db/record_json.h"

#include <cmath>
#include <utility>

#include "db/fields.h"

namespace qn {

namespace {

// Appends members in order (the keys of one record are distinct).
class Obj {
 public:
  // members_ refers into out_'s storage, so it must be bound after out_ has become an object;
  // declaring out_ before members_ gives that order. Reserving n avoids regrowth while members are
  // appended.
  explicit Obj(size_t n) : out_(Json::object()), members_(out_.get_ref<Json::object_t&>()) {
    members_.reserve(n);
  }
  // object_t is appended to like a sequence here, so members keep insertion order and no key
  // lookup happens.
  Obj& add(const char* key, Json v) {
    members_.emplace_back(key, std::move(v));
    return *this;
  }
  // An empty OptText becomes JSON null, matching a NULL column.
  Obj& add(const char* key, OptText v) {
    return add(key, v ? Json(std::move(*v)) : Json(nullptr));
  }
  Obj& add(const char* key, std::string v) { return add(key, Json(std::move(v))); }
  Obj& add(const char* key, int64_t v) { return add(key, Json(v)); }
  Obj& add(const char* key, bool v) { return add(key, Json(v)); }
  // Moves the object out; members_ then refers into the moved-from value, so the Obj is not used
  // again.
  Json take() { return std::move(out_); }

 private:
  Json out_;
  Json::object_t& members_;
};

// JSON cannot hold NaN or infinity, so these become null: real(NAN) is null, real(1.5) is 1.5.
Json real(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

}  // namespace

ChapterPatch chapterPatchFromJson(const Json& in) {
  ChapterPatch p;
  p.id = fields::text(in, "id");
  // A present key always engages the optional with whatever fields::text yields; an absent key
  // leaves it empty so that field is left as it is.
  auto text = [&](const char* key, std::optional<std::string>& out) {
    if (fields::has(in, key)) out = fields::text(in, key);
  };
  text("title", p.title);
  text("outline", p.outline);
  text("key_details", p.keyDetails);
  text("content", p.content);
  if (fields::has(in, "volume_id")) {
    // Any non-string value, null included, assigns an empty OptText.
    const Json& v = in["volume_id"];
    p.volumeId = v.is_string() ? OptText(v.get<std::string>()) : OptText();
  }
  // seq_no and status count only with the fitting type; a wrong type is ignored, neither clearing
  // the field nor raising an error.
  if (fields::has(in, "seq_no") && fields::isInt64(in["seq_no"])) p.seqNo = in["seq_no"].get<int64_t>();
  if (fields::has(in, "status") && in["status"].is_string()) p.status = in["status"].get<std::string>();
  return p;
}

namespace {

OptText optText(const Json& obj, const char* key) {
  Param p = fields::optText(obj, key);
  // Only the string alternative of the Param counts; any other alternative gives nullopt.
  if (auto* s = std::get_if<std::string>(&p)) return std::move(*s);
  return std::nullopt;
}

}  // namespace

CharacterWrite characterWriteFromJson(const Json& it) {
  CharacterWrite w;
  w.id = fields::idOrNew(it);
  w.projectId = fields::text(it, "project_id");
  w.name = fields::text(it, "name");
  // JSON fields default to the texts [] and {} when fields::jsonText finds no value; the same
  // holds for the JSON fields of the other readers.
  w.aliasesJson = fields::jsonText(it, "aliases", "[]");
  w.appearance = optText(it, "appearance");
  w.personality = optText(it, "personality");
  w.abilities = optText(it, "abilities");
  w.goals = optText(it, "goals");
  w.secrets = optText(it, "secrets");
  w.arcNotes = optText(it, "arc_notes");
  w.currentStateJson = fields::jsonText(it, "current_state", "{}");
  w.firstAppearChapterId = optText(it, "first_appear_chapter_id");
  w.roleType = fields::text(it, "role_type");
  w.background = optText(it, "background");
  w.voice = optText(it, "voice");
  return w;
}

WorldWrite worldWriteFromJson(const Json& it) {
  WorldWrite w;
  w.id = fields::idOrNew(it);
  w.projectId = fields::text(it, "project_id");
  w.category = fields::text(it, "category");
  w.title = fields::text(it, "title");
  w.content = fields::text(it, "content");
  w.tagsJson = fields::jsonText(it, "tags", "[]");
  w.relatedIdsJson = fields::jsonText(it, "related_ids", "[]");
  w.currentState = fields::text(it, "current_state");
  w.parentId = optText(it, "parent_id");
  return w;
}

RelationshipWrite relationshipWriteFromJson(const Json& it) {
  RelationshipWrite w;
  w.id = fields::idOrNew(it);
  w.projectId = fields::text(it, "project_id");
  w.characterAId = fields::text(it, "character_a_id");
  w.characterBId = fields::text(it, "character_b_id");
  w.relationType = fields::text(it, "relation_type");
  w.status = fields::text(it, "status");
  w.historyNotes = fields::text(it, "history_notes");
  return w;
}

ForeshadowingWrite foreshadowingWriteFromJson(const Json& it) {
  ForeshadowingWrite w;
  // Unlike the other writers, no id is generated: a missing or non-string id yields an empty
  // string.
  w.id = optText(it, "id").value_or("");
  w.projectId = fields::text(it, "project_id");
  w.title = fields::text(it, "title");
  w.description = fields::text(it, "description");
  w.plantedChapterId = optText(it, "planted_chapter_id");
  w.status = fields::text(it, "status");
  w.payoffChapterId = optText(it, "payoff_chapter_id");
  return w;
}

NewProposal newProposalFromJson(const Json& p) {
  NewProposal n;
  n.projectId = fields::text(p, "project_id");
  n.targetType = fields::text(p, "target_type");
  n.targetId = fields::text(p, "target_id");
  n.targetLabel = fields::text(p, "target_label");
  n.changeSummary = fields::text(p, "change_summary");
  n.proposedChangeJson = fields::jsonText(p, "proposed_change", "{}");
  // Empty unless source_chapter_id is given as a string; createProposal then binds NULL.
  n.sourceChapterId = optText(p, "source_chapter_id");
  return n;
}

Json toJson(Project r) {
  // Each Obj(n) reserves exactly as many members as the chain adds: 7 here.
  return Obj(7)
      .add("id", std::move(r.id))
      .add("title", std::move(r.title))
      .add("target_platform_notes", std::move(r.targetPlatformNotes))
      .add("created_at", r.createdAt)
      .add("updated_at", r.updatedAt)
      .add("book_outline", std::move(r.bookOutline))
      .add("revision", r.revision)
      .take();
}

Json toJson(Volume r) {
  return Obj(8)
      .add("id", std::move(r.id))
      .add("project_id", std::move(r.projectId))
      .add("title", std::move(r.title))
      .add("seq_no", r.seqNo)
      .add("created_at", r.createdAt)
      .add("updated_at", r.updatedAt)
      .add("outline", std::move(r.outline))
      .add("revision", r.revision)
      .take();
}

Json toJson(Chapter r) {
  return Obj(13)
      .add("id", std::move(r.id))
      .add("project_id", std::move(r.projectId))
      .add("volume_id", std::move(r.volumeId))
      .add("seq_no", r.seqNo)
      .add("title", std::move(r.title))
      .add("outline", std::move(r.outline))
      .add("key_details", std::move(r.keyDetails))
      .add("content", std::move(r.content))
      .add("word_count", r.wordCount)
      .add("status", std::move(r.status))
      .add("created_at", r.createdAt)
      .add("updated_at", r.updatedAt)
      .add("revision", r.revision)
      .take();
}

Json toJson(Snapshot r) {
  return Obj(7)
      .add("id", std::move(r.id))
      .add("project_id", std::move(r.projectId))
      .add("chapter_id", std::move(r.chapterId))
      .add("label", std::move(r.label))
      .add("content", std::move(r.content))
      .add("word_count", r.wordCount)
      .add("created_at", r.createdAt)
      .take();
}

// updated_at sits between first_appear_chapter_id and role_type to follow kCharacterColumns.
Json toJson(Character r) {
  return Obj(17)
      .add("id", std::move(r.id))
      .add("project_id", std::move(r.projectId))
      .add("name", std::move(r.name))
      .add("aliases", std::move(r.aliases))
      .add("appearance", std::move(r.appearance))
      .add("personality", std::move(r.personality))
      .add("abilities", std::move(r.abilities))
      .add("goals", std::move(r.goals))
      .add("secrets", std::move(r.secrets))
      .add("arc_notes", std::move(r.arcNotes))
      .add("current_state", std::move(r.currentState))
      .add("first_appear_chapter_id", std::move(r.firstAppearChapterId))
      .add("updated_at", r.updatedAt)
      .add("role_type", std::move(r.roleType))
      .add("background", std::move(r.background))
      .add("voice", std::move(r.voice))
      .add("revision", r.revision)
      .take();
}

// No revision key, as relationships are read without one.
Json toJson(Relationship r) {
  return Obj(8)
      .add("id", std::move(r.id))
      .add("project_id", std::move(r.projectId))
      .add("character_a_id", std::move(r.characterAId))
      .add("character_b_id", std::move(r.characterBId))
      .add("relation_type", std::move(r.relationType))
      .add("status", std::move(r.status))
      .add("history_notes", std::move(r.historyNotes))
      .add("updated_at", r.updatedAt)
      .take();
}

// is_manual goes out as read by the integer reader; only style templates and sensitive words turn
// flags into booleans.
Json toJson(WorldEntry r) {
  return Obj(12)
      .add("id", std::move(r.id))
      .add("project_id", std::move(r.projectId))
      .add("category", std::move(r.category))
      .add("title", std::move(r.title))
      .add("content", std::move(r.content))
      .add("tags", std::move(r.tags))
      .add("related_ids", std::move(r.relatedIds))
      .add("is_manual", r.isManual)
      .add("updated_at", r.updatedAt)
      .add("current_state", std::move(r.currentState))
      .add("parent_id", std::move(r.parentId))
      .add("revision", r.revision)
      .take();
}

Json toJson(Foreshadowing r) {
  return Obj(9)
      .add("id", std::move(r.id))
      .add("project_id", std::move(r.projectId))
      .add("title", std::move(r.title))
      .add("description", std::move(r.description))
      .add("planted_chapter_id", std::move(r.plantedChapterId))
      .add("status", std::move(r.status))
      .add("payoff_chapter_id", std::move(r.payoffChapterId))
      .add("updated_at", r.updatedAt)
      .add("revision", r.revision)
      .take();
}

Json toJson(Summary r) {
  return Obj(7)
      .add("id", std::move(r.id))
      .add("project_id", std::move(r.projectId))
      .add("level", std::move(r.level))
      .add("scope_ref_ids", std::move(r.scopeRefIds))
      .add("content", std::move(r.content))
      .add("updated_at", r.updatedAt)
      .add("revision", r.revision)
      .take();
}

// applied_old_value is the undo value setProposalApplied stores and its trim later clears.
Json toJson(Proposal r) {
  return Obj(11)
      .add("id", std::move(r.id))
      .add("project_id", std::move(r.projectId))
      .add("target_type", std::move(r.targetType))
      .add("target_id", std::move(r.targetId))
      .add("target_label", std::move(r.targetLabel))
      .add("change_summary", std::move(r.changeSummary))
      .add("proposed_change", std::move(r.proposedChange))
      .add("status", std::move(r.status))
      .add("source_chapter_id", std::move(r.sourceChapterId))
      .add("created_at", r.createdAt)
      .add("applied_old_value", std::move(r.appliedOldValue))
      .take();
}

// is_custom goes through add(bool), so it appears as true or false.
Json toJson(StyleTemplate r) {
  return Obj(8)
      .add("id", std::move(r.id))
      .add("project_id", std::move(r.projectId))
      .add("name", std::move(r.name))
      .add("style_card", std::move(r.styleCard))
      .add("is_custom", r.isCustom)
      .add("created_at", r.createdAt)
      .add("excerpts", std::move(r.excerpts))
      .add("hard_rules", std::move(r.hardRules))
      .take();
}

Json toJson(SensitiveWord r) {
  // The only record here whose id goes out as a number.
  return Obj(4)
      .add("id", r.id)
      .add("word", std::move(r.word))
      .add("category", std::move(r.category))
      .add("enabled", r.enabled)
      .take();
}

// Coordinates pass through real, so a non-finite position serializes as null.
Json toJson(GraphPosition r) {
  return Obj(3).add("node_id", std::move(r.nodeId)).add("x", real(r.x)).add("y", real(r.y)).take();
}

}  // namespace qn
