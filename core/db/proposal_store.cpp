#include "db/proposal_store.h"

#include "common/ids.h"
#include "db/record_rows.h"
#include "db/revisions.h"

namespace qn::store {

namespace {

constexpr int64_t kUndoValuesKept = 30;

std::string select(const char* columns, const char* rest) {
  return std::string("SELECT ") + columns + " FROM " + rest;
}

}  // namespace

// ---- summaries ----

Result<std::vector<Summary>> listSummaries(Database& db, const std::string& projectId) {
  static const std::string sql = select(
      rows::kSummaryColumns, "summaries WHERE project_id = ?1 ORDER BY updated_at DESC, rowid");
  return rows::all<Summary>(db, sql, {projectId});
}

Result<Summary> upsertSummary(Database& db, const std::string& projectId, const std::string& level,
                              const Json& scope, const std::string& content) {
  for (const auto& s : scope) {
    if (!s.is_string()) return err("命令 upsert_summary 的参数 scopeRefIds 类型错误：应为字符串数组");
  }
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
  static const std::string sql = select(rows::kSummaryColumns, "summaries WHERE id=?1");
  QN_ASSIGN_OR_RETURN(std::optional<Summary> row, rows::first<Summary>(db, sql, {id}));
  if (!row) return err("摘要不存在: " + id);
  return std::move(*row);
}

Status updateSummary(Database& db, const std::string& id, const std::string& content,
                     std::optional<int64_t> base) {
  QN_TRY(checkRevision(db, "summaries", id, base, "该摘要"));
  QN_ASSIGN_OR_RETURN(int64_t changed,
                      run(db,
                          "UPDATE summaries SET revision=revision+1, content=?2, updated_at=?3 "
                          "WHERE id=?1",
                          {id, content, nowMs()}));
  // A roll-up may have replaced the summary meanwhile; say so rather than
  // dropping the author's text silently.
  if (changed == 0) return err("摘要不存在: " + id);
  return okStatus();
}

// ---- proposals ----

Result<std::vector<Proposal>> listProposals(Database& db, const std::string& projectId,
                                            const std::optional<std::string>& status) {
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

Result<std::optional<Proposal>> proposal(Database& db, const std::string& id) {
  static const std::string sql = select(rows::kProposalColumns, "update_proposals WHERE id=?1");
  return rows::first<Proposal>(db, sql, {id});
}

Result<Proposal> createProposal(Database& db, const NewProposal& p) {
  const std::string id = newUuid();
  QN_TRY(run(db,
             "INSERT INTO update_proposals (id, project_id, target_type, target_id, target_label, "
             "change_summary, proposed_change, status, source_chapter_id, created_at) "
             "VALUES (?1,?2,?3,?4,?5,?6,?7,'pending',?8,?9)",
             {id, p.projectId, p.targetType, p.targetId, p.targetLabel, p.changeSummary,
              p.proposedChangeJson, p.sourceChapterId ? Param(*p.sourceChapterId) : Param(),
              nowMs()}));
  QN_ASSIGN_OR_RETURN(std::optional<Proposal> row, proposal(db, id));
  if (!row) return err("提案不存在: " + id);
  return std::move(*row);
}

Status setProposalStatus(Database& db, const std::string& id, const std::string& status) {
  QN_TRY(run(db, "UPDATE update_proposals SET status=?2 WHERE id=?1", {id, status}));
  return okStatus();
}

Status setProposalApplied(Database& db, const std::string& id, const Json& oldValue) {
  QN_TRY(run(db, "UPDATE update_proposals SET status='accepted', applied_old_value=?2 WHERE id=?1",
             {id, dumpJson(oldValue)}));
  QN_TRY(run(db,
             "UPDATE update_proposals SET applied_old_value=NULL WHERE status='accepted' "
             "AND applied_old_value IS NOT NULL AND id NOT IN "
             "(SELECT id FROM update_proposals WHERE status='accepted' ORDER BY created_at DESC LIMIT ?1)",
             {kUndoValuesKept}));
  return okStatus();
}

}  // namespace qn::store
