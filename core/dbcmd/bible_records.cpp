// Story bible records: world settings, characters, relationships,
// foreshadowings and the relationship graph's saved node positions — the
// commands. Each reads its arguments, calls the store (db/bible_store.h)
// and writes the reply.
//
// World settings, characters and relationships are written whole: a field
// missing from the record gets the reader's empty value. Foreshadowings are
// created or updated depending on the id. A write with `baseRevision` is
// refused when the record changed since (db/revisions.h).
#include "db/bible_store.h"
#include "db/record_json.h"
#include "db/revisions.h"
#include "kernel/commands.h"

namespace qn {

namespace {

using DeleteFn = Status (*)(Database&, const std::string&);

// Turns a store delete function into a command handler. The handler reads "id", passes it to the
// captured function and replies null. Any error Status from the store is returned unchanged. The
// function pointer is captured by value, so the handler stays valid after registration returns.
Handler deleteBy(DeleteFn fn) {
  return [fn](App& app, const Json& args) -> Result<Json> {
    QN_TRY(fn(*app.db, argText(args, "id")));
    return Json(nullptr);
  };
}

// Reads "projectId" and replies with the store's list converted by toJson. A store error is
// returned as it stands, with no partial list.
Result<Json> listWorld(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(auto list, store::listWorld(*app.db, argText(args, "projectId")));
  return toJson(std::move(list));
}

// The whole "item" object is converted by worldWriteFromJson. baseRevisionOf passes the optional
// "baseRevision" to the store, which does the stale-write check. The reply is the entry the store
// returns, not the request echoed back.
Result<Json> upsertWorld(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(WorldEntry w, store::upsertWorld(*app.db, worldWriteFromJson(args.at("item")),
                                                       baseRevisionOf(args)));
  return toJson(std::move(w));
}

Result<Json> listCharacters(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(auto list, store::listCharacters(*app.db, argText(args, "projectId")));
  return toJson(std::move(list));
}

// Works like upsertWorld: the whole "item" goes through characterWriteFromJson, and the optional
// baseRevision goes to the store.
Result<Json> upsertCharacter(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(Character c,
                      store::upsertCharacter(*app.db, characterWriteFromJson(args.at("item")),
                                             baseRevisionOf(args)));
  return toJson(std::move(c));
}

Result<Json> listRelationships(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(auto list, store::listRelationships(*app.db, argText(args, "projectId")));
  return toJson(std::move(list));
}

// This is the only upsert here that passes no base revision. A relationship write is never refused
// as stale, and it is registered with byItem rather than byItemAtRevision.
Result<Json> upsertRelationship(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(Relationship r,
                      store::upsertRelationship(*app.db, relationshipWriteFromJson(args.at("item"))));
  return toJson(std::move(r));
}

Result<Json> listForeshadowings(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(auto list, store::listForeshadowings(*app.db, argText(args, "projectId")));
  return toJson(std::move(list));
}

// The store decides from the item's id whether to create or update. The optional baseRevision
// travels with the write as it does for characters.
Result<Json> upsertForeshadowing(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(auto f, store::upsertForeshadowing(
                                  *app.db, foreshadowingWriteFromJson(args.at("item")),
                                  baseRevisionOf(args)));
  return toJson(std::move(f));
}

Result<Json> listGraphPositions(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(auto list, store::listGraphPositions(*app.db, argText(args, "projectId")));
  return toJson(std::move(list));
}

// Saves one node's position per call. x and y are read as doubles, which matches their Number
// declaration at registration.
Result<Json> saveGraphPosition(App& app, const Json& args) {
  QN_TRY(store::saveGraphPosition(*app.db, argText(args, "projectId"), argText(args, "nodeId"),
                                  args.at("x").get<double>(), args.at("y").get<double>()));
  return Json(nullptr);
}

// Takes only "projectId", so every saved position of that project goes in one call.
Result<Json> clearGraphPositions(App& app, const Json& args) {
  QN_TRY(store::clearGraphPositions(*app.db, argText(args, "projectId")));
  return Json(nullptr);
}

}  // namespace

// Each command gets a name, an argument list and a handler. The trailing true on an ArgDef marks
// an argument the handler treats as optional, here baseRevision.
void registerBibleCommands(CommandRegistry& r) {
  using A = ArgType;
  const std::vector<ArgDef> byProject{{"projectId", A::String}};
  const std::vector<ArgDef> byId{{"id", A::String}};
  const std::vector<ArgDef> byItem{{"item", A::Object}};
  const std::vector<ArgDef> byItemAtRevision{{"item", A::Object}, {"baseRevision", A::Integer, true}};
  r.add({.name = "list_world_settings", .args = byProject, .handler = listWorld});
  r.add({.name = "upsert_world_setting", .args = byItemAtRevision, .handler = upsertWorld});
  r.add({.name = "delete_world_setting", .args = byId, .handler = deleteBy(store::deleteWorld)});
  r.add({.name = "list_characters", .args = byProject, .handler = listCharacters});
  r.add({.name = "upsert_character", .args = byItemAtRevision, .handler = upsertCharacter});
  r.add({.name = "delete_character", .args = byId, .handler = deleteBy(store::deleteCharacter)});
  r.add({.name = "list_relationships", .args = byProject, .handler = listRelationships});
  // byItem has no baseRevision slot, which matches upsertRelationship ignoring revisions.
  r.add({.name = "upsert_relationship", .args = byItem, .handler = upsertRelationship});
  r.add({.name = "delete_relationship",
         .args = byId,
         .handler = deleteBy(store::deleteRelationship)});
  r.add({.name = "list_foreshadowings", .args = byProject, .handler = listForeshadowings});
  r.add({.name = "upsert_foreshadowing", .args = byItemAtRevision, .handler = upsertForeshadowing});
  r.add({.name = "delete_foreshadowing",
         .args = byId,
         .handler = deleteBy(store::deleteForeshadowing)});
  r.add({.name = "list_graph_positions", .args = byProject, .handler = listGraphPositions});
  r.add({.name = "save_graph_position",
         .args =
             {{"projectId", A::String}, {"nodeId", A::String}, {"x", A::Number}, {"y", A::Number}},
         .handler = saveGraphPosition});
  r.add({.name = "clear_graph_positions", .args = byProject, .handler = clearGraphPositions});
}

}  // namespace qn
