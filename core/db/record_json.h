// The records of db/records.h as the page and the command line see them:
// an object keyed by column name, in the table's column order; a NULL as
// null; JSON columns as their value; the flag columns of style templates
// and sensitive words as booleans.
#pragma once

#include <vector>

#include "common/json.h"
#include "db/records.h"

namespace qn {

Json toJson(Project r);
Json toJson(Volume r);
Json toJson(Chapter r);
Json toJson(Snapshot r);
Json toJson(Character r);
Json toJson(Relationship r);
Json toJson(WorldEntry r);
Json toJson(Foreshadowing r);
Json toJson(Summary r);
Json toJson(Proposal r);
Json toJson(StyleTemplate r);
Json toJson(SensitiveWord r);
Json toJson(GraphPosition r);

// ---- the page's records, read into typed values ----

// A chapter write as update_chapter takes it: a text field present but not
// a string clears it; volume_id present and not a string moves the chapter
// out of its volume; seq_no and status count only with the right type.
ChapterPatch chapterPatchFromJson(const Json& in);

// The bible records the page writes whole (upsert_character, …). A field
// missing from the record gets the reader's empty value (db/fields.h).
CharacterWrite characterWriteFromJson(const Json& item);
WorldWrite worldWriteFromJson(const Json& item);
RelationshipWrite relationshipWriteFromJson(const Json& item);
ForeshadowingWrite foreshadowingWriteFromJson(const Json& item);

// A proposal record as create_proposal takes it.
NewProposal newProposalFromJson(const Json& p);

// A list as a JSON array, element by element.
template <class T>
Json toJson(std::vector<T> list) {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(list.size());
  for (auto& r : list) items.push_back(toJson(std::move(r)));
  return out;
}

// An optional record: the object, or null.
template <class T>
Json toJson(std::optional<T> r) {
  return r ? toJson(std::move(*r)) : Json(nullptr);
}

}  // namespace qn
