// Extraction of story-bible changes from a finalised chapter into update
// proposals.
//
// The model reads the chapter and lists the facts the story bible must
// learn: character states, relationships, foreshadowing planted or paid
// off, important new characters, changed factions and places. Nothing is
// written into the story bible here: each fact becomes one pending proposal
// that the author accepts or rejects (proposals.h applies it).
//
// Names the model uses are tied to stored records (characters by name or
// alias, exactly or by a unique partial match; factions and places by exact
// title); a fact that cannot be tied to a record is dropped. A proposal
// equal in type, target and summary to a pending one of the book, or to one
// made earlier in the same run, is not made again.
//
// Request failures and answers that cannot be parsed yield no proposals
// (they are logged); a failing list or create command is an error, and the
// proposals created before it stay.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/records.h"
#include "kernel/app.h"
#include "kernel/cancel.h"
#include "pipeline/summaries.h"

namespace qn::pipeline {

struct ExtractionInputs {
  std::string knownCharacters;  // names joined by "、", or "（无）"
  std::string knownPlaces;      // faction and place titles joined by "、", or "（无）"
  std::string related = "（无）";
  std::string intent;           // outline, a line feed, key details — trimmed
  std::string body;
};

PromptPair extractionPrompt(const ExtractionInputs& in, bool retry);

// The items of an answer: objects with a string change_summary. An array
// cut off by the output limit keeps every complete item before the cut.
std::vector<Json> parseExtractionAnswer(std::string_view answer);

// Ties a name the model used to a stored character.
class CharacterResolver {
 public:
  // characters: in name order (later ones win a clash).
  explicit CharacterResolver(const std::vector<Character>& characters);
  // The character's id: an exact name or alias, else (labels of at least 2
  // characters) the only character one of whose names of at least 2
  // characters contains the label or is contained in it.
  std::optional<std::string> resolve(const std::string& label) const;
  // The stored name of a character id ("" when unknown).
  std::string nameOf(const std::string& id) const;

 private:
  struct Entry {
    std::string id;
    std::string name;
    std::vector<std::string> names;  // name and aliases of at least 2 characters
  };
  std::vector<Entry> entries_;
  std::map<std::string, std::string> exact_;  // name or alias → id
};

// What the proposals are built against.
struct ExtractionBook {
  std::string projectId;
  std::string chapterId;
  std::vector<Character> characters;  // name order
  std::vector<WorldEntry> places;     // world entries of category 势力 or 地理, newest first
  std::set<std::string> pendingKeys;  // type|target id|summary of pending proposals
};

// The proposals to create for the items, in order, de-duplicated.
std::vector<Json> buildProposals(const std::vector<Json>& items, const ExtractionBook& book);

// Runs the extraction for a chapter (id, content, outline, key_details) and
// creates its proposals; the created records. A failed request still
// yields no proposals; its message goes to `requestError` when given (a
// memory build names the chapter rather than pass it over in silence). A
// request ended by a raised `signal` is the cancelled error, not a failure.
Result<std::vector<Json>> extractProposals(App& app, const std::string& projectId,
                                           const Chapter& chapter, double* modelMs = nullptr,
                                           std::string* requestError = nullptr,
                                           const CancelToken* signal = nullptr);

}  // namespace qn::pipeline
