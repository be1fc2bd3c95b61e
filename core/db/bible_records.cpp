// Story bible records: world settings, characters, relationships,
// foreshadowings and the relationship graph's saved node positions.
//
// World settings, characters and relationships are written whole ("INSERT OR
// REPLACE"): a field missing from the record gets the reader's empty value.
// Foreshadowings are created or updated depending on the id. Characters,
// world entries and foreshadowings carry a revision raised by every write;
// a write with `baseRevision` is refused when the record changed since
// (db/revisions.h).
#include "common/ids.h"
#include "db/fields.h"
#include "db/revisions.h"
#include "kernel/commands.h"

namespace qn {

namespace {

// These are the column lists handed to queryRows and queryFirst for world rows and character rows.
// They name the columns this file writes through fields::jsonText: tags and related_ids, then
// aliases and current_state.
const RowShape kWorldShape{{"tags", "related_ids"}, {}};
const RowShape kCharacterShape{{"aliases", "current_state"}, {}};

// Reads one argument as a string by key. The keys used are those each command declares in
// registerBibleCommands.
std::string str(const Json& args, const char* key) { return args.at(key).get<std::string>(); }

// Runs a one-parameter DELETE bound to args.id and returns null. An id with no row also returns
// null, because a DELETE that matches nothing is not an error. No project is compared, so the id
// alone decides what is removed.
Result<Json> deleteById(App& app, const Json& args, const char* sql) {
  QN_TRY(run(*app.db, sql, {str(args, "id")}));
  return Json(nullptr);
}

// Rows come back newest edit first. Rows sharing an updated_at value have no fixed order among
// themselves.
Result<Json> listWorld(App& app, const Json& args) {
  return queryRows(*app.db,
                   "SELECT * FROM world_settings WHERE project_id = ?1 ORDER BY updated_at DESC",
                   {str(args, "projectId")}, kWorldShape);
}

// The revision a whole-record write stores: one above the stored row's, 0
// for a new record; refused when the caller's base is stale.
Result<int64_t> nextRevision(Database& db, const char* table, const std::string& id,
                             const Json& args, const std::string& what) {
  // storedRevision gives nothing for an id with no row, and that is what makes the record count as
  // new.
  QN_ASSIGN_OR_RETURN(std::optional<int64_t> stored, storedRevision(db, table, id));
  const auto base = baseRevisionOf(args);
  // Worked cases: stored 3 with base 3 stores 4; stored 3 with base 2 is refused; no base stores 4
  // whatever changed meanwhile; a new id stores 0 and its base is never compared.
  if (stored && base && *stored != *base) return err(staleWriteMessage(what, *stored, *base));
  return stored ? *stored + 1 : 0;
}

// Numbers or refuses the write before touching the row, then replaces the whole row and reads it
// back with kWorldShape. is_manual is always written as 1. Any column missing from item is written
// from the fields helpers' fallback, e.g. tags becomes "[]".
Result<Json> upsertWorld(App& app, const Json& args) {
  const Json& it = args.at("item");
  // The id from fields::idOrNew is the one used for the revision lookup, the write and the
  // read-back alike.
  const std::string id = fields::idOrNew(it);
  QN_ASSIGN_OR_RETURN(int64_t revision,
                      nextRevision(*app.db, "world_settings", id, args,
                                   "设定《" + fields::text(it, "title") + "》"));
  // INSERT OR REPLACE removes any row with this id and inserts the new one. Apart from the
  // revision computed above, nothing of the old row survives.
  QN_TRY(run(*app.db,
             "INSERT OR REPLACE INTO world_settings (id, project_id, category, title, content, "
             "tags, related_ids, is_manual, current_state, parent_id, updated_at, revision) "
             "VALUES (?1,?2,?3,?4,?5,?6,?7,1,?8,?9,?10,?11)",
             {id, fields::text(it, "project_id"), fields::text(it, "category"),
              fields::text(it, "title"), fields::text(it, "content"),
              fields::jsonText(it, "tags", "[]"), fields::jsonText(it, "related_ids", "[]"),
              fields::text(it, "current_state"), fields::optText(it, "parent_id"), nowMs(),
              revision}));
  return queryFirst(*app.db, "SELECT * FROM world_settings WHERE id=?1", {id}, kWorldShape);
}

// Rows are sorted by name. Characters that share a name come back in no fixed order.
Result<Json> listCharacters(App& app, const Json& args) {
  return queryRows(*app.db, "SELECT * FROM characters WHERE project_id = ?1 ORDER BY name",
                   {str(args, "projectId")}, kCharacterShape);
}

Result<Json> upsertCharacter(App& app, const Json& args) {
  const Json& it = args.at("item");
  const std::string id = fields::idOrNew(it);
  // Any role_type other than "protagonist" is stored as "supporting", e.g. "antagonist" becomes
  // "supporting".
  const std::string role =
      fields::text(it, "role_type") == "protagonist" ? "protagonist" : "supporting";
  QN_ASSIGN_OR_RETURN(int64_t revision,
                      nextRevision(*app.db, "characters", id, args,
                                   "人物「" + fields::text(it, "name") + "」"));
  // The optional text columns go through optText. The two JSON columns fall back to "[]" for
  // aliases and "{}" for current_state.
  QN_TRY(run(*app.db,
             "INSERT OR REPLACE INTO characters (id, project_id, name, aliases, appearance, "
             "personality, abilities, goals, secrets, arc_notes, current_state, "
             "first_appear_chapter_id, role_type, background, voice, updated_at, revision) "
             "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)",
             {id, fields::text(it, "project_id"), fields::text(it, "name"),
              fields::jsonText(it, "aliases", "[]"), fields::optText(it, "appearance"),
              fields::optText(it, "personality"), fields::optText(it, "abilities"),
              fields::optText(it, "goals"), fields::optText(it, "secrets"),
              fields::optText(it, "arc_notes"), fields::jsonText(it, "current_state", "{}"),
              fields::optText(it, "first_appear_chapter_id"), role,
              fields::optText(it, "background"), fields::optText(it, "voice"), nowMs(),
              revision}));
  return queryFirst(*app.db, "SELECT * FROM characters WHERE id=?1", {id}, kCharacterShape);
}

Result<Json> listRelationships(App& app, const Json& args) {
  return queryRows(
      *app.db,
      "SELECT * FROM character_relationships WHERE project_id = ?1 ORDER BY updated_at DESC",
      {str(args, "projectId")});
}

// This command is registered without baseRevision and writes no revision column, so the last write
// to a relationship wins.
Result<Json> upsertRelationship(App& app, const Json& args) {
  const Json& it = args.at("item");
  const std::string id = fields::idOrNew(it);
  QN_TRY(run(*app.db,
             "INSERT OR REPLACE INTO character_relationships (id, project_id, character_a_id, "
             "character_b_id, relation_type, status, history_notes, updated_at) "
             "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
             {id, fields::text(it, "project_id"), fields::text(it, "character_a_id"),
              fields::text(it, "character_b_id"), fields::text(it, "relation_type"),
              fields::text(it, "status"), fields::text(it, "history_notes"), nowMs()}));
  return queryFirst(*app.db, "SELECT * FROM character_relationships WHERE id=?1", {id});
}

Result<Json> listForeshadowings(App& app, const Json& args) {
  return queryRows(*app.db,
                   "SELECT * FROM foreshadowings WHERE project_id = ?1 ORDER BY updated_at DESC",
                   {str(args, "projectId")});
}

Result<Json> upsertForeshadowing(App& app, const Json& args) {
  const Json& it = args.at("item");
  // A null or empty id creates a record like a missing one does: an update
  // of such an id could never match a row.
  const Param rawId = fields::optText(it, "id");
  const bool create = !std::holds_alternative<std::string>(rawId) ||
                      std::get<std::string>(rawId).empty();
  const std::string id = create ? newUuid() : std::get<std::string>(rawId);
  // A new record always starts as 'planted' with no payoff chapter, whatever status or
  // payoff_chapter_id the item holds.
  if (create) {
    QN_TRY(run(*app.db,
               "INSERT INTO foreshadowings (id, project_id, title, description, "
               "planted_chapter_id, status, payoff_chapter_id, updated_at) "
               "VALUES (?1,?2,?3,?4,?5,'planted',NULL,?6)",
               {id, fields::text(it, "project_id"), fields::text(it, "title"),
                fields::text(it, "description"), fields::optText(it, "planted_chapter_id"),
                nowMs()}));
  } else {
    // checkRevision refuses the write when a given baseRevision no longer matches the stored
    // revision. Only then does the UPDATE run, raising revision by one in SQL.
    QN_TRY(checkRevision(*app.db, "foreshadowings", id, baseRevisionOf(args),
                         "伏笔《" + fields::text(it, "title") + "》"));
    // An update never changes project_id or planted_chapter_id. COALESCE keeps the stored payoff
    // chapter when the item gives none, so a null ?5 leaves an already set payoff_chapter_id as it
    // was.
    QN_TRY(run(*app.db,
               "UPDATE foreshadowings SET revision=revision+1, title=?2, description=?3, status=?4, "
               "payoff_chapter_id=COALESCE(?5, payoff_chapter_id), updated_at=?6 WHERE id=?1",
               {id, fields::text(it, "title"), fields::text(it, "description"),
                fields::text(it, "status"), fields::optText(it, "payoff_chapter_id"), nowMs()}));
  }
  // Both paths read the row back by id, so the caller sees the status and revision actually
  // stored.
  return queryFirst(*app.db, "SELECT * FROM foreshadowings WHERE id=?1", {id});
}

// Returns only node_id, x and y, in no fixed order.
Result<Json> listGraphPositions(App& app, const Json& args) {
  return queryRows(*app.db, "SELECT node_id, x, y FROM graph_positions WHERE project_id=?1",
                   {str(args, "projectId")});
}

// Upserts on the (project_id, node_id) pair. Saving the same node twice keeps one row, holding the
// second x and y.
Result<Json> saveGraphPosition(App& app, const Json& args) {
  QN_TRY(run(*app.db,
             "INSERT INTO graph_positions (project_id, node_id, x, y) VALUES (?1,?2,?3,?4) "
             "ON CONFLICT(project_id, node_id) DO UPDATE SET x=?3, y=?4",
             {str(args, "projectId"), str(args, "nodeId"), args.at("x").get<double>(),
              args.at("y").get<double>()}));
  return Json(nullptr);
}

// Removes every position saved for the project in one statement.
Result<Json> clearGraphPositions(App& app, const Json& args) {
  QN_TRY(run(*app.db, "DELETE FROM graph_positions WHERE project_id=?1",
             {str(args, "projectId")}));
  return Json(nullptr);
}

}  // namespace

// Each entry pairs a command name with its declared arguments and its handler. Deletes take only
// an id, and lists and the graph clear take a projectId. The three revisioned upserts also accept
// baseRevision, which their handlers read through baseRevisionOf.
void registerBibleCommands(CommandRegistry& r) {
  using A = ArgType;
  const std::vector<ArgDef> byProject{{"projectId", A::String}};
  const std::vector<ArgDef> byId{{"id", A::String}};
  const std::vector<ArgDef> byItem{{"item", A::Object}};
  const std::vector<ArgDef> byItemAtRevision{{"item", A::Object}, {"baseRevision", A::Integer, true}};
  r.add({"list_world_settings", byProject, true, listWorld});
  r.add({"upsert_world_setting", byItemAtRevision, true, upsertWorld});
  r.add({"delete_world_setting", byId, true, [](App& a, const Json& j) {
           return deleteById(a, j, "DELETE FROM world_settings WHERE id=?1");
         }});
  r.add({"list_characters", byProject, true, listCharacters});
  r.add({"upsert_character", byItemAtRevision, true, upsertCharacter});
  r.add({"delete_character", byId, true, [](App& a, const Json& j) {
           return deleteById(a, j, "DELETE FROM characters WHERE id=?1");
         }});
  r.add({"list_relationships", byProject, true, listRelationships});
  r.add({"upsert_relationship", byItem, true, upsertRelationship});
  r.add({"delete_relationship", byId, true, [](App& a, const Json& j) {
           return deleteById(a, j, "DELETE FROM character_relationships WHERE id=?1");
         }});
  r.add({"list_foreshadowings", byProject, true, listForeshadowings});
  r.add({"upsert_foreshadowing", byItemAtRevision, true, upsertForeshadowing});
  r.add({"delete_foreshadowing", byId, true, [](App& a, const Json& j) {
           return deleteById(a, j, "DELETE FROM foreshadowings WHERE id=?1");
         }});
  r.add({"list_graph_positions", byProject, true, listGraphPositions});
  r.add({"save_graph_position",
         {{"projectId", A::String}, {"nodeId", A::String}, {"x", A::Number}, {"y", A::Number}},
         true, saveGraphPosition});
  r.add({"clear_graph_positions", byProject, true, clearGraphPositions});
}

}  // namespace qn
