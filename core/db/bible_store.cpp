/*
 * Typed storage for story bible records: world entries, characters, relationships, foreshadowings
 * and graph node positions. Reads go through rows::all and rows::first with the column lists from
 * record_rows, and each query string is built once into a function-local static. Writes first
 * check referenced ids with requireSameBook, then compute or check the revision, write, and read
 * the row back. A stale base comes back as conflictError. deleteWorld is the one operation wrapped
 * in a transaction.
 */
#include "db/bible_store.h"

#include "common/ids.h"
#include "db/book_scope.h"
#include "db/record_rows.h"
#include "db/revisions.h"
#include "db/transaction.h"

namespace qn::store {

namespace {

// An empty optional binds a default-constructed Param, which is the value bound for every absent
// optional column below.
Param orNull(const OptText& v) { return v ? Param(*v) : Param(); }

// Joins the pieces, e.g. select("a, b", "t WHERE x") gives "SELECT a, b FROM t WHERE x".
std::string select(const char* columns, const char* rest) {
  return std::string("SELECT ") + columns + " FROM " + rest;
}

// The revision a whole-record write stores: one above the stored row's, 0
// for a new record; refused when the caller's base is stale.
Result<int64_t> nextRevision(Database& db, const char* table, const std::string& id,
                             std::optional<int64_t> base, const std::string& what) {
  QN_ASSIGN_OR_RETURN(std::optional<int64_t> stored, storedRevision(db, table, id));
  // Worked cases: stored 3 with base 3 stores 4; stored 3 with base 2 is refused as a conflict; no
  // base stores 4; an id with no row stores 0.
  if (stored && base && *stored != *base) return conflictError(staleWriteMessage(what, *stored, *base));
  return stored ? *stored + 1 : 0;
}

// Turns a row that is missing right after its own write into an error naming the id. Callers of
// the upserts that use it therefore get a record or a failure, never an empty result.
template <class T>
Result<T> readBack(Database& db, const std::string& sql, const std::string& id) {
  QN_ASSIGN_OR_RETURN(std::optional<T> row, rows::first<T>(db, sql, {id}));
  if (!row) return err("记录写入后未能读回: " + id);
  return std::move(*row);
}

// Wraps a one-id DELETE as a Status. Deleting an id with no row succeeds.
Status deleteFrom(Database& db, const char* sql, const std::string& id) {
  QN_TRY(run(db, sql, {id}));
  return okStatus();
}

}  // namespace

// ---- world settings ----

Result<std::vector<WorldEntry>> listWorld(Database& db, const std::string& projectId) {
  // rowid breaks ties in updated_at, so entries written in the same millisecond keep a repeatable
  // order.
  static const std::string sql = select(
      rows::kWorldColumns,
      "world_settings WHERE project_id = ?1 ORDER BY updated_at DESC, rowid");
  return rows::all<WorldEntry>(db, sql, {projectId});
}

// Matching both id and project makes an entry of another book read as absent rather than as an
// error.
Result<std::optional<WorldEntry>> worldEntry(Database& db, const std::string& projectId,
                                             const std::string& id) {
  static const std::string sql =
      select(rows::kWorldColumns, "world_settings WHERE id=?1 AND project_id=?2");
  return rows::first<WorldEntry>(db, sql, {id, projectId});
}

Result<WorldEntry> upsertWorld(Database& db, const WorldWrite& w, std::optional<int64_t> base) {
  // The entry's own id, and its parent when one is set, both go through requireSameBook against
  // w.projectId. This happens before the revision is looked up or anything is written.
  QN_TRY(requireSameBook(db, "world_settings", w.id, w.projectId, "设定条目"));
  if (w.parentId) QN_TRY(requireSameBook(db, "world_settings", *w.parentId, w.projectId, "上级设定条目"));
  QN_ASSIGN_OR_RETURN(int64_t revision,
                      nextRevision(db, "world_settings", w.id, base, "设定《" + w.title + "》"));
  // Replaces the whole row. is_manual is written as 1, and revision is the value nextRevision just
  // produced.
  QN_TRY(run(db,
             "INSERT OR REPLACE INTO world_settings (id, project_id, category, title, content, "
             "tags, related_ids, is_manual, current_state, parent_id, updated_at, revision) "
             "VALUES (?1,?2,?3,?4,?5,?6,?7,1,?8,?9,?10,?11)",
             {w.id, w.projectId, w.category, w.title, w.content, w.tagsJson, w.relatedIdsJson,
              w.currentState, orNull(w.parentId), nowMs(), revision}));
  static const std::string sql = select(rows::kWorldColumns, "world_settings WHERE id=?1");
  return readBack<WorldEntry>(db, sql, w.id);
}

Status deleteWorld(Database& db, const std::string& id) {
  // The children move up to the deleted entry's parent; only their parent
  // changes (their text and revision stay), so a child edited on another
  // page meanwhile keeps that edit.
  return inTransaction(db, Transaction::Mode::Immediate, [&]() -> Status {
    // The subquery reads the deleted entry's parent, so this UPDATE must run before the DELETE.
    // With A over B over C, deleting B makes A the parent of C; if B had no parent, C becomes
    // top-level. id<>?1 keeps an entry naming itself as parent out of the move. Both statements
    // share one transaction, so the children either move and the entry goes, or neither happens.
    QN_TRY(run(db,
               "UPDATE world_settings SET parent_id = (SELECT parent_id FROM world_settings WHERE id=?1) "
               "WHERE parent_id=?1 AND id<>?1",
               {id}));
    return deleteFrom(db, "DELETE FROM world_settings WHERE id=?1", id);
  });
}

// ---- characters ----

Result<std::vector<Character>> listCharacters(Database& db, const std::string& projectId) {
  // Rows are ordered by name, then id, so characters sharing a name come back in a fixed order.
  static const std::string sql =
      select(rows::kCharacterColumns, "characters WHERE project_id = ?1 ORDER BY name, id");
  return rows::all<Character>(db, sql, {projectId});
}

Result<std::optional<Character>> character(Database& db, const std::string& projectId,
                                           const std::string& id) {
  static const std::string sql =
      select(rows::kCharacterColumns, "characters WHERE id=?1 AND project_id=?2");
  return rows::first<Character>(db, sql, {id, projectId});
}

// Matches the exact name. When several characters share it, the lowest id wins.
Result<std::optional<Character>> characterNamed(Database& db, const std::string& projectId,
                                                const std::string& name) {
  static const std::string sql = select(
      rows::kCharacterColumns, "characters WHERE project_id=?1 AND name=?2 ORDER BY id LIMIT 1");
  return rows::first<Character>(db, sql, {projectId, name});
}

Result<Character> upsertCharacter(Database& db, const CharacterWrite& w,
                                  std::optional<int64_t> base) {
  // Anything but "protagonist" is stored as "supporting".
  const std::string role = w.roleType == "protagonist" ? "protagonist" : "supporting";
  // Only the character's own id goes through requireSameBook. firstAppearChapterId is written as
  // given.
  QN_TRY(requireSameBook(db, "characters", w.id, w.projectId, "人物"));
  QN_ASSIGN_OR_RETURN(int64_t revision,
                      nextRevision(db, "characters", w.id, base, "人物「" + w.name + "」"));
  QN_TRY(run(db,
             "INSERT OR REPLACE INTO characters (id, project_id, name, aliases, appearance, "
             "personality, abilities, goals, secrets, arc_notes, current_state, "
             "first_appear_chapter_id, role_type, background, voice, updated_at, revision) "
             "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17)",
             {w.id, w.projectId, w.name, w.aliasesJson, orNull(w.appearance),
              orNull(w.personality), orNull(w.abilities), orNull(w.goals), orNull(w.secrets),
              orNull(w.arcNotes), w.currentStateJson, orNull(w.firstAppearChapterId), role,
              orNull(w.background), orNull(w.voice), nowMs(), revision}));
  static const std::string sql = select(rows::kCharacterColumns, "characters WHERE id=?1");
  return readBack<Character>(db, sql, w.id);
}

// Removes only the character row; nothing here touches relationships that name it.
Status deleteCharacter(Database& db, const std::string& id) {
  return deleteFrom(db, "DELETE FROM characters WHERE id=?1", id);
}

// ---- relationships ----

Result<std::vector<Relationship>> listRelationships(Database& db, const std::string& projectId) {
  static const std::string sql = select(
      rows::kRelationshipColumns,
      "character_relationships WHERE project_id = ?1 ORDER BY updated_at DESC, rowid");
  return rows::all<Relationship>(db, sql, {projectId});
}

Result<std::optional<Relationship>> relationship(Database& db, const std::string& projectId,
                                                 const std::string& id) {
  static const std::string sql =
      select(rows::kRelationshipColumns, "character_relationships WHERE id=?1 AND project_id=?2");
  return rows::first<Relationship>(db, sql, {id, projectId});
}

// Matches the pair in either direction, so (a, b) and (b, a) find the same row. When several
// match, the newest by updated_at wins, then the lowest id.
Result<std::optional<Relationship>> relationshipBetween(Database& db, const std::string& projectId,
                                                        const std::string& a, const std::string& b) {
  static const std::string sql = select(
      rows::kRelationshipColumns,
      "character_relationships WHERE project_id=?1 AND "
      "((character_a_id=?2 AND character_b_id=?3) OR (character_a_id=?3 AND character_b_id=?2)) "
      "ORDER BY updated_at DESC, id LIMIT 1");
  return rows::first<Relationship>(db, sql, {projectId, a, b});
}

// Takes no base revision and writes none, so a later write replaces an earlier one outright.
Result<Relationship> upsertRelationship(Database& db, const RelationshipWrite& w) {
  QN_TRY(requireSameBook(db, "character_relationships", w.id, w.projectId, "人物关系"));
  // Each party is checked with requireSameBook against w.projectId, just as the relationship's own
  // id is.
  for (const std::string* party : {&w.characterAId, &w.characterBId}) {
    QN_TRY(requireSameBook(db, "characters", *party, w.projectId, "关系中的人物"));
  }
  QN_TRY(run(db,
             "INSERT OR REPLACE INTO character_relationships (id, project_id, character_a_id, "
             "character_b_id, relation_type, status, history_notes, updated_at) "
             "VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
             {w.id, w.projectId, w.characterAId, w.characterBId, w.relationType, w.status,
              w.historyNotes, nowMs()}));
  static const std::string sql =
      select(rows::kRelationshipColumns, "character_relationships WHERE id=?1");
  return readBack<Relationship>(db, sql, w.id);
}

Status deleteRelationship(Database& db, const std::string& id) {
  return deleteFrom(db, "DELETE FROM character_relationships WHERE id=?1", id);
}

// ---- foreshadowings ----

Result<std::vector<Foreshadowing>> listForeshadowings(Database& db, const std::string& projectId) {
  static const std::string sql = select(
      rows::kForeshadowingColumns,
      "foreshadowings WHERE project_id = ?1 ORDER BY updated_at DESC, rowid");
  return rows::all<Foreshadowing>(db, sql, {projectId});
}

Result<std::optional<Foreshadowing>> foreshadowing(Database& db, const std::string& projectId,
                                                   const std::string& id) {
  static const std::string sql =
      select(rows::kForeshadowingColumns, "foreshadowings WHERE id=?1 AND project_id=?2");
  return rows::first<Foreshadowing>(db, sql, {id, projectId});
}

// When several foreshadowings share a title, the newest by updated_at wins, then the lowest id.
Result<std::optional<Foreshadowing>> foreshadowingTitled(Database& db, const std::string& projectId,
                                                         const std::string& title) {
  static const std::string sql =
      select(rows::kForeshadowingColumns,
             "foreshadowings WHERE project_id=?1 AND title=?2 ORDER BY updated_at DESC, id LIMIT 1");
  return rows::first<Foreshadowing>(db, sql, {projectId, title});
}

Result<std::optional<Foreshadowing>> upsertForeshadowing(Database& db, const ForeshadowingWrite& w,
                                                         std::optional<int64_t> base) {
  // A null or empty id creates a record like a missing one does: an update
  // of such an id could never match a row.
  const bool create = w.id.empty();
  const std::string id = create ? newUuid() : w.id;
  // A new record starts as 'planted' with no payoff chapter, whatever w.status and
  // w.payoffChapterId hold.
  if (create) {
    QN_TRY(run(db,
               "INSERT INTO foreshadowings (id, project_id, title, description, "
               "planted_chapter_id, status, payoff_chapter_id, updated_at) "
               "VALUES (?1,?2,?3,?4,?5,'planted',NULL,?6)",
               {id, w.projectId, w.title, w.description, orNull(w.plantedChapterId), nowMs()}));
  } else {
    // On the update path the base is checked first, then revision rises by one in SQL. project_id
    // and planted_chapter_id stay as stored, and COALESCE keeps the stored payoff chapter when
    // w.payoffChapterId is empty.
    QN_TRY(checkRevision(db, "foreshadowings", id, base, "伏笔《" + w.title + "》"));
    QN_TRY(run(db,
               "UPDATE foreshadowings SET revision=revision+1, title=?2, description=?3, status=?4, "
               "payoff_chapter_id=COALESCE(?5, payoff_chapter_id), updated_at=?6 WHERE id=?1",
               {id, w.title, w.description, w.status, orNull(w.payoffChapterId), nowMs()}));
  }
  // This read uses rows::first rather than readBack, so a missing row yields an empty optional
  // instead of an error.
  static const std::string sql = select(rows::kForeshadowingColumns, "foreshadowings WHERE id=?1");
  return rows::first<Foreshadowing>(db, sql, {id});
}

Status deleteForeshadowing(Database& db, const std::string& id) {
  return deleteFrom(db, "DELETE FROM foreshadowings WHERE id=?1", id);
}

// ---- graph node positions ----

Result<std::vector<GraphPosition>> listGraphPositions(Database& db, const std::string& projectId) {
  // There is no ORDER BY, so positions come back in whatever order the query yields.
  static const std::string sql =
      select(rows::kGraphPositionColumns, "graph_positions WHERE project_id=?1");
  return rows::all<GraphPosition>(db, sql, {projectId});
}

// Upserts on (project_id, node_id): a second save of the same node overwrites x and y in the one
// row.
Status saveGraphPosition(Database& db, const std::string& projectId, const std::string& nodeId,
                         double x, double y) {
  QN_TRY(run(db,
             "INSERT INTO graph_positions (project_id, node_id, x, y) VALUES (?1,?2,?3,?4) "
             "ON CONFLICT(project_id, node_id) DO UPDATE SET x=?3, y=?4",
             {projectId, nodeId, x, y}));
  return okStatus();
}

// Deletes every position saved for the project.
Status clearGraphPositions(Database& db, const std::string& projectId) {
  QN_TRY(run(db, "DELETE FROM graph_positions WHERE project_id=?1", {projectId}));
  return okStatus();
}

}  // namespace qn::store
