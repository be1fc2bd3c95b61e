// The book's records as the database holds them: one struct per table row,
// with the columns in the table's own order (the order their JSON shows).
//
// Text is valid UTF-8 (invalid bytes read back replaced); a nullable column
// is an optional; a column that holds JSON text is a Json value: the parsed
// value, or the stored text as a string when it is not valid JSON (null
// for a NULL). Rows are read by db/record_rows.h and written to the page's
// JSON by db/record_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace qn {

using OptText = std::optional<std::string>;

struct Project {
  std::string id;
  std::string title;
  OptText targetPlatformNotes;
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
  std::string bookOutline;
  int64_t revision = 0;
};

struct Volume {
  std::string id;
  std::string projectId;
  std::string title;
  int64_t seqNo = 1;
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
  std::string outline;
  int64_t revision = 0;
};

struct Chapter {
  std::string id;
  std::string projectId;
  OptText volumeId;
  int64_t seqNo = 1;
  std::string title;
  std::string outline;
  std::string keyDetails;
  std::string content;
  int64_t wordCount = 0;
  std::string status = "draft";
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
  int64_t revision = 0;
};

// A partial chapter write: each field given replaces the stored one.
struct ChapterPatch {
  std::string id;
  std::optional<OptText> volumeId;
  std::optional<int64_t> seqNo;
  std::optional<std::string> status;
  std::optional<std::string> title;
  std::optional<std::string> outline;
  std::optional<std::string> keyDetails;
  std::optional<std::string> content;
};

struct Snapshot {
  std::string id;
  std::string projectId;
  std::string chapterId;
  std::string label;
  std::string content;
  int64_t wordCount = 0;
  int64_t createdAt = 0;
};

struct Character {
  std::string id;
  std::string projectId;
  std::string name;
  Json aliases = Json::array();
  OptText appearance;
  OptText personality;
  OptText abilities;
  OptText goals;
  OptText secrets;
  OptText arcNotes;
  Json currentState = Json::object();
  OptText firstAppearChapterId;
  int64_t updatedAt = 0;
  std::string roleType = "supporting";
  OptText background;
  OptText voice;
  int64_t revision = 0;
};

struct Relationship {
  std::string id;
  std::string projectId;
  std::string characterAId;
  std::string characterBId;
  std::string relationType;
  std::string status;
  std::string historyNotes;
  int64_t updatedAt = 0;
};

struct WorldEntry {
  std::string id;
  std::string projectId;
  std::string category;
  std::string title;
  std::string content;
  Json tags = Json::array();
  Json relatedIds = Json::array();
  int64_t isManual = 1;  // shown as the stored integer, not a boolean
  int64_t updatedAt = 0;
  std::string currentState;
  OptText parentId;
  int64_t revision = 0;
};

struct Foreshadowing {
  std::string id;
  std::string projectId;
  std::string title;
  std::string description;
  OptText plantedChapterId;
  std::string status = "planted";
  OptText payoffChapterId;
  int64_t updatedAt = 0;
  int64_t revision = 0;
};

struct Summary {
  std::string id;
  std::string projectId;
  std::string level;
  Json scopeRefIds = Json::array();
  std::string content;
  int64_t updatedAt = 0;
  int64_t revision = 0;
};

struct Proposal {
  std::string id;
  std::string projectId;
  std::string targetType;
  std::string targetId;
  std::string targetLabel;
  std::string changeSummary;
  Json proposedChange = Json::object();
  std::string status = "pending";
  OptText sourceChapterId;
  int64_t createdAt = 0;
  Json appliedOldValue;  // null when none is kept
};

struct StyleTemplate {
  std::string id;
  std::string projectId;
  std::string name;
  std::string styleCard;
  bool isCustom = true;
  int64_t createdAt = 0;
  Json excerpts = Json::array();
  Json hardRules = Json::array();
};

struct SensitiveWord {
  int64_t id = 0;
  std::string word;
  std::string category;
  bool enabled = true;
};

struct GraphPosition {
  std::string nodeId;
  double x = 0;
  double y = 0;
};

// ---- whole-record writes of the story bible, as the page sends them ----
// JSON columns travel as their text; `id` is the record's (a new one when
// the page sent none).

struct CharacterWrite {
  std::string id;
  std::string projectId;
  std::string name;
  std::string aliasesJson = "[]";
  OptText appearance;
  OptText personality;
  OptText abilities;
  OptText goals;
  OptText secrets;
  OptText arcNotes;
  std::string currentStateJson = "{}";
  OptText firstAppearChapterId;
  std::string roleType;  // anything but "protagonist" is stored as "supporting"
  OptText background;
  OptText voice;
};

struct WorldWrite {
  std::string id;
  std::string projectId;
  std::string category;
  std::string title;
  std::string content;
  std::string tagsJson = "[]";
  std::string relatedIdsJson = "[]";
  std::string currentState;
  OptText parentId;
};

struct RelationshipWrite {
  std::string id;
  std::string projectId;
  std::string characterAId;
  std::string characterBId;
  std::string relationType;
  std::string status;
  std::string historyNotes;
};

// Without an id (or with an empty one) a new foreshadowing is planted;
// with one, the stored one is updated (payoff kept when none is given).
struct ForeshadowingWrite {
  std::string id;
  std::string projectId;
  std::string title;
  std::string description;
  OptText plantedChapterId;
  std::string status;
  OptText payoffChapterId;
};

// A new pending proposal.
struct NewProposal {
  std::string projectId;
  std::string targetType;
  std::string targetId;
  std::string targetLabel;
  std::string changeSummary;
  std::string proposedChangeJson = "{}";
  OptText sourceChapterId;
};

}  // namespace qn
