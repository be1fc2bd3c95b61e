// The story bible: world settings, characters, relationships,
// foreshadowings and the relationship graph's saved node positions. Typed
// reads and writes on a connection whose DbLock the caller holds.
//
// Characters, world entries and foreshadowings carry a revision raised by
// every write; a write with `base` is refused when the record changed since
// (db/revisions.h). Whole-record writes replace every column.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/database.h"
#include "db/records.h"

namespace qn::store {

// ---- world settings (newest first) ----
Result<std::vector<WorldEntry>> listWorld(Database& db, const std::string& projectId);
Result<std::optional<WorldEntry>> worldEntry(Database& db, const std::string& projectId,
                                             const std::string& id);
Result<WorldEntry> upsertWorld(Database& db, const WorldWrite& w, std::optional<int64_t> base);
// Deletes the entry; its children are lifted one level (to its parent).
Status deleteWorld(Database& db, const std::string& id);

// ---- characters (by name) ----
Result<std::vector<Character>> listCharacters(Database& db, const std::string& projectId);
Result<std::optional<Character>> character(Database& db, const std::string& projectId,
                                           const std::string& id);
Result<std::optional<Character>> characterNamed(Database& db, const std::string& projectId,
                                                const std::string& name);
Result<Character> upsertCharacter(Database& db, const CharacterWrite& w,
                                  std::optional<int64_t> base);
Status deleteCharacter(Database& db, const std::string& id);

// ---- relationships (newest first) ----
Result<std::vector<Relationship>> listRelationships(Database& db, const std::string& projectId);
Result<std::optional<Relationship>> relationship(Database& db, const std::string& projectId,
                                                 const std::string& id);
// The newest relationship between two characters, in either orientation.
Result<std::optional<Relationship>> relationshipBetween(Database& db, const std::string& projectId,
                                                        const std::string& a, const std::string& b);
Result<Relationship> upsertRelationship(Database& db, const RelationshipWrite& w);
Status deleteRelationship(Database& db, const std::string& id);

// ---- foreshadowings (newest first) ----
Result<std::vector<Foreshadowing>> listForeshadowings(Database& db, const std::string& projectId);
Result<std::optional<Foreshadowing>> foreshadowing(Database& db, const std::string& projectId,
                                                   const std::string& id);
Result<std::optional<Foreshadowing>> foreshadowingTitled(Database& db, const std::string& projectId,
                                                         const std::string& title);
// The stored record after it; nothing when an update named no stored one.
Result<std::optional<Foreshadowing>> upsertForeshadowing(Database& db, const ForeshadowingWrite& w,
                                                         std::optional<int64_t> base);
Status deleteForeshadowing(Database& db, const std::string& id);

// ---- graph node positions ----
Result<std::vector<GraphPosition>> listGraphPositions(Database& db, const std::string& projectId);
Status saveGraphPosition(Database& db, const std::string& projectId, const std::string& nodeId,
                         double x, double y);
Status clearGraphPositions(Database& db, const std::string& projectId);

}  // namespace qn::store
