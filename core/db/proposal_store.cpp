/*
 * Reads and writes summaries and update proposals through parameterised SQL, and restores or
 * deletes the bible records that an accepted proposal changed. Every SELECT takes its column list
 * from rows::, so each row comes back in the order the matching rows::read consumes it.
 * setProposalApplied stores the value undo needs and then trims older ones; restoreRecord and
 * deleteRestorableRecord later act on such a value, writing only to the tables and columns fixed
 * in kRestoreTables. None of these functions issues BEGIN or COMMIT, so a multi-step write such as
 * upsertSummary's delete-then-insert is atomic only inside a transaction the caller opens.
 */
#include "db/proposal_store.h"

#include <algorithm>
#include <string_view>

#include "common/ids.h"
#include "db/columns.h"
#include "db/fields.h"
#include "db/record_rows.h"
#include "db/revisions.h"

namespace qn::store {

namespace {

// How many accepted proposals, newest by created_at, keep their applied_old_value after the trim
// in setProposalApplied; older ones get NULL and drop out of the undoable queue.
constexpr int64_t kUndoValuesKept = 30;

// Builds "SELECT <columns> FROM <rest>", where rest carries the table plus any WHERE or ORDER
// clause; select("a, b", "t WHERE id=?1") gives "SELECT a, b FROM t WHERE id=?1".
std::string select(const char* columns, const char* rest) {
  return std::string("SELECT ") + columns + " FROM " + rest;
}

}  // namespace

// ---- summaries ----

Result<std::vector<Summary>> listSummaries(Database& db, const std::string& projectId) {
  // A function-local static, so the string is built once on first call and reused. rowid breaks
  // ties between summaries updated in the same millisecond.
  static const std::string sql = select(
      rows::kSummaryColumns, "summaries WHERE project_id = ?1 ORDER BY updated_at DESC, rowid");
  return rows::all<Summary>(db, sql, {projectId});
}

// Deletes what the new row replaces, then inserts under a fresh id, so an earlier summary's id
// does not survive a re-save at the same level.
Result<Summary> upsertSummary(Database& db, const std::string& projectId, const std::string& level,
                              const Json& scope, const std::string& content) {
  // Every scope element is checked before anything is deleted, so a bad argument leaves the
  // existing summaries untouched.
  for (const auto& s : scope) {
    if (!s.is_string()) return invalidArgumentError("命令 upsert_summary 的参数 scopeRefIds 类型错误：应为字符串数组");
  }
  // The book level keeps one row per project: all earlier book summaries go before the insert.
  if (level == "book") {
    QN_TRY(run(db, "DELETE FROM summaries WHERE project_id=?1 AND level='book'", {projectId}));
  } else if (level == "chapter" && !scope.empty()) {
    QN_TRY(run(db,
               "DELETE FROM summaries WHERE project_id=?1 AND level='chapter' AND scope_ref_ids LIKE ?2",
               {projectId, "%" + scope[0].get<std::string>() + "%"}));
  }
  const std::string id = newUuid();
  QN_TRY(run(db,
             "INSERT INTO summaries (id, project_id, level, scope_ref_ids, content, updated_at) "
             "VALUES (?1,?2,?3,?4,?5,?6)",
             {id, projectId, level, dumpJson(scope), content, nowMs()}));
  // Read back instead of built from the arguments, so the returned Summary also carries revision,
  // which the INSERT does not set.
  static const std::string sql = select(rows::kSummaryColumns, "summaries WHERE id=?1");
  QN_ASSIGN_OR_RETURN(std::optional<Summary> row, rows::first<Summary>(db, sql, {id}));
  if (!row) return notFoundError("摘要不存在: " + id);
  return std::move(*row);
}

Status updateSummary(Database& db, const std::string& id, const std::string& content,
                     std::optional<int64_t> base) {
  // The revision bump below means any other writer still holding the old revision as its base is
  // refused here on its next save.
  QN_TRY(checkRevision(db, "summaries", id, base, "该摘要"));
  QN_ASSIGN_OR_RETURN(int64_t changed,
                      run(db,
                          "UPDATE summaries SET revision=revision+1, content=?2, updated_at=?3 "
                          "WHERE id=?1",
                          {id, content, nowMs()}));
  // A roll-up may have replaced the summary meanwhile; say so rather than
  // dropping the author's text silently.
  if (changed == 0) return notFoundError("摘要不存在: " + id);
  return okStatus();
}

// ---- proposals ----

Result<std::vector<Proposal>> listProposals(Database& db, const std::string& projectId,
                                            const std::optional<std::string>& status) {
  // Two separate statics because the branches differ in SQL text and bound values; an empty status
  // lists proposals of every status.
  if (status) {
    static const std::string sql =
        select(rows::kProposalColumns,
               "update_proposals WHERE project_id=?1 AND status=?2 ORDER BY created_at DESC, rowid");
    return rows::all<Proposal>(db, sql, {projectId, *status});
  }
  static const std::string sql = select(
      rows::kProposalColumns, "update_proposals WHERE project_id=?1 ORDER BY created_at DESC, rowid");
  return rows::all<Proposal>(db, sql, {projectId});
}

// No match gives an empty optional, not an error; createProposal turns that into not-found.
Result<std::optional<Proposal>> proposal(Database& db, const std::string& id) {
  static const std::string sql = select(rows::kProposalColumns, "update_proposals WHERE id=?1");
  return rows::first<Proposal>(db, sql, {id});
}

Result<std::vector<QueuedProposal>> proposalQueue(Database& db, const std::string& projectId,
                                                  const std::string& status, bool undoableOnly) {
  // The proposal's columns in the reader's order (rows::kProposalColumns),
  // then the source chapter's number and title.
  constexpr const char* kQueueSql =
      "SELECT p.id, p.project_id, p.target_type, p.target_id, p.target_label, p.change_summary, "
      "p.proposed_change, p.status, p.source_chapter_id, p.created_at, p.applied_old_value, "
      "c.seq_no, c.title FROM update_proposals p LEFT JOIN chapters c ON c.id = p.source_chapter_id "
      "WHERE p.project_id=?1 AND p.status=?2 ";
  // Unlike the other lists, ties on created_at go to the higher rowid, so the later insert in the
  // same millisecond comes first.
  static const std::string all = std::string(kQueueSql) + "ORDER BY p.created_at DESC, p.rowid DESC";
  static const std::string undoable = std::string(kQueueSql) +
      "AND p.applied_old_value IS NOT NULL ORDER BY p.created_at DESC, p.rowid DESC";
  // Index of c.seq_no: the 11 proposal columns fill indexes 0 to 10, so a change to the proposal
  // part of kQueueSql shifts this.
  constexpr int kChapterColumns = 11;  // after the proposal's columns
  std::vector<QueuedProposal> out;
  // rows::read consumes columns 0 to 10 into the proposal, and a second Cols cursor starting at 11
  // reads the chapter. The LEFT JOIN gives NULLs when source_chapter_id is null or names no
  // chapter, and these become empty optionals.
  QN_TRY(forEachRow(db, undoableOnly ? undoable : all, {projectId, status}, [&](sqlite3_stmt* st) {
    QueuedProposal& q = out.emplace_back();
    rows::read(st, q.proposal);
    rows::Cols chapter(st, kChapterColumns);
    q.sourceChapterSeq = chapter.optInteger();
    q.sourceChapterTitle = chapter.optText();
  }));
  return out;
}

// Status always starts as 'pending' and applied_old_value is not set; a missing source chapter
// binds an empty Param, which columnValue below also uses for JSON null.
Result<Proposal> createProposal(Database& db, const NewProposal& p) {
  const std::string id = newUuid();
  QN_TRY(run(db,
             "INSERT INTO update_proposals (id, project_id, target_type, target_id, target_label, "
             "change_summary, proposed_change, status, source_chapter_id, created_at) "
             "VALUES (?1,?2,?3,?4,?5,?6,?7,'pending',?8,?9)",
             {id, p.projectId, p.targetType, p.targetId, p.targetLabel, p.changeSummary,
              p.proposedChangeJson, p.sourceChapterId ? Param(*p.sourceChapterId) : Param(),
              nowMs()}));
  // Read back through proposal(), so the result has the same shape as the listed ones.
  QN_ASSIGN_OR_RETURN(std::optional<Proposal> row, proposal(db, id));
  if (!row) return notFoundError("提案不存在: " + id);
  return std::move(*row);
}

Status setProposalStatus(Database& db, const std::string& id, const std::string& status) {
  // An unknown id updates no row and still returns ok.
  QN_TRY(run(db, "UPDATE update_proposals SET status=?2 WHERE id=?1", {id, status}));
  return okStatus();
}

Status setProposalApplied(Database& db, const std::string& id, const Json& oldValue) {
  QN_TRY(run(db, "UPDATE update_proposals SET status='accepted', applied_old_value=?2 WHERE id=?1",
             {id, dumpJson(oldValue)}));
  // Among accepted proposals, any outside the kUndoValuesKept newest by created_at lose their undo
  // value; the ranking ignores project_id, so one book's accepts can push out another's. With 31
  // accepted ones holding values and distinct times, the oldest is set to NULL. Running after the
  // first UPDATE lets the proposal just applied count among the newest.
  QN_TRY(run(db,
             "UPDATE update_proposals SET applied_old_value=NULL WHERE status='accepted' "
             "AND applied_old_value IS NOT NULL AND id NOT IN "
             "(SELECT id FROM update_proposals WHERE status='accepted' ORDER BY created_at DESC LIMIT ?1)",
             {kUndoValuesKept}));
  return okStatus();
}

// ---- undoing an accepted proposal ----

namespace {

// The column lists undo may restore, per entity type; never taken from the
// old value itself.
struct RestoreTable {
  // The type string callers pass to canRestore, restoreRecord and deleteRestorableRecord; matched
  // exactly.
  const char* entityType;
  // Concatenated into the SQL, which is why it comes only from this fixed table.
  const char* table;
  // The only columns restore ever writes; keys of the old value outside this list are ignored.
  std::vector<const char*> columns;
  std::vector<const char*> jsonColumns;
  // The table keeps a revision (db/revisions.h): putting the old text back
  // is a change like any other, and a page still holding the undone text
  // at the revision it read must be refused, not let bring it back.
  bool revisioned = true;
};

// The relationship entry sets revisioned to false, matching kRelationshipColumns, which reads no
// revision; the other three keep the default true.
const RestoreTable kRestoreTables[] = {
    {"character", "characters",
     {"name", "aliases", "appearance", "personality", "abilities", "goals", "secrets", "arc_notes",
      "current_state", "first_appear_chapter_id", "role_type", "background", "voice"},
     {"aliases", "current_state"}},
    {"relationship", "character_relationships",
     {"character_a_id", "character_b_id", "relation_type", "status", "history_notes"},
     {},
     false},
    {"world", "world_settings",
     {"category", "title", "content", "tags", "related_ids", "is_manual", "current_state", "parent_id"},
     {"tags", "related_ids"}},
    {"foreshadowing", "foreshadowings",
     {"title", "description", "planted_chapter_id", "status", "payoff_chapter_id"},
     {}},
};

// Linear scan over the four entries; nullptr for any unknown type, which each public function
// below tests.
const RestoreTable* restoreTable(const std::string& entityType) {
  for (const auto& t : kRestoreTables) {
    if (entityType == t.entityType) return &t;
  }
  return nullptr;
}

// Maps a JSON value to a bind parameter: strings as text, booleans as 0 or 1, integers as int64,
// other numbers as double, null as NULL, arrays and objects as their dumped JSON text. true binds
// 1, 2.5 binds 2.5, ["a"] binds the text ["a"].
Param columnValue(const Json& v, bool jsonColumn) {
  if (jsonColumn && (v.is_array() || v.is_object())) return dumpJson(v);
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return static_cast<int64_t>(v.get<bool>() ? 1 : 0);
  // Tested before is_number, so integral values stay int64 instead of becoming doubles.
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return v.get<double>();
  if (v.is_null()) return std::monostate{};
  return dumpJson(v);
}

// Writes the recorded fields of the entity back (re-creating the record
// when it was deleted meanwhile); columns it does not hold stay as they are.
Status restoreInto(Database& db, const RestoreTable& t, const std::string& projectId, const Json& entity) {
  const std::string id = fields::text(entity, "id");
  // Without an id the record could neither be found nor re-created, so nothing is written.
  if (id.empty()) return err("旧值缺少记录 id");
  std::vector<const char*> cols;
  Params values;
  for (const char* c : t.columns) {
    // Keys absent from the old value are skipped: on update those columns keep their current
    // value, on insert they are left out of the column list.
    if (!entity.contains(c)) continue;
    const bool json = std::find_if(t.jsonColumns.begin(), t.jsonColumns.end(), [&](const char* j) {
                        return std::string_view(j) == c;
                      }) != t.jsonColumns.end();
    cols.push_back(c);
    values.push_back(columnValue(entity[c], json));
  }
  const std::string table = t.table;
  // Existence is checked within the project, so a same-id record of another project is never
  // updated; no row gives monostate, tested just below.
  QN_ASSIGN_OR_RETURN(Param exists, queryScalar(db, "SELECT 1 FROM " + table +
                                                             " WHERE id=?1 AND project_id=?2",
                                                {id, projectId}));
  const int64_t now = nowMs();
  if (!std::holds_alternative<std::monostate>(exists)) {
    // ?1 to ?3 are fixed (id, project, time), so the restored columns are numbered from ?4: with
    // name and goals the SET reads name=?4, goals=?5, then revision and updated_at.
    std::string sql = "UPDATE " + table + " SET ";
    Params params{id, projectId, now};
    for (size_t i = 0; i < cols.size(); ++i) {
      sql += std::string(cols[i]) + "=?" + std::to_string(i + 4) + ", ";
      params.push_back(values[i]);
    }
    if (t.revisioned) sql += "revision=revision+1, ";
    sql += "updated_at=?3 WHERE id=?1 AND project_id=?2";
    QN_TRY(run(db, sql, params));
    return okStatus();
  }
  // The record is gone: re-insert it under the same id with only the recorded columns; revision is
  // not listed here.
  std::string names = "id, project_id, updated_at";
  std::string marks = "?1, ?2, ?3";
  Params params{id, projectId, now};
  for (size_t i = 0; i < cols.size(); ++i) {
    names += std::string(", ") + cols[i];
    marks += ", ?" + std::to_string(i + 4);
    params.push_back(values[i]);
  }
  QN_TRY(run(db, "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", params));
  return okStatus();
}

}  // namespace

bool canRestore(const std::string& entityType) { return restoreTable(entityType) != nullptr; }

Status restoreRecord(Database& db, const std::string& entityType, const std::string& projectId,
                     const Json& entity) {
  const RestoreTable* t = restoreTable(entityType);
  if (t == nullptr) return err("无法识别的旧值类型: " + entityType);
  return restoreInto(db, *t, projectId, entity);
}

Status deleteRestorableRecord(Database& db, const std::string& entityType,
                              const std::string& projectId, const std::string& id) {
  const RestoreTable* t = restoreTable(entityType);
  // World entries are refused here, though restoreRecord can still write them back.
  if (t == nullptr || entityType == "world") return err("无法识别的旧值类型: " + entityType);
  QN_TRY(run(db, std::string("DELETE FROM ") + t->table + " WHERE id=?1 AND project_id=?2",
             {id, projectId}));
  return okStatus();
}

}  // namespace qn::store
