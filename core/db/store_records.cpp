// Summaries, update proposals, style templates, sensitive words and the
// key/value settings store.
//
// Retention rules kept here: a book keeps one "book" summary; a "chapter"
// summary is replaced per first covered chapter; only the 30 most recently
// created accepted proposals (all books together) keep their undo value.
#include "common/ids.h"
#include "db/fields.h"
#include "db/revisions.h"
#include "kernel/commands.h"

namespace qn {

namespace {

// Each shape names the columns of its table that hold JSON text (written here with dumpJson or
// fields::jsonText) and, for styles and words, the 0/1 flag column; queryRows and queryFirst take
// it when building each row. The created-proposal shape leaves out applied_old_value, which a new
// proposal has not set.
const RowShape kSummaryShape{{"scope_ref_ids"}, {}};
const RowShape kProposalListShape{{"proposed_change", "applied_old_value"}, {}};
const RowShape kProposalCreatedShape{{"proposed_change"}, {}};
const RowShape kStyleShape{{"excerpts", "hard_rules"}, "is_custom"};
const RowShape kWordShape{{}, "enabled"};

// Number of accepted proposals, across every book, whose applied_old_value survives the trim in
// setProposalApplied.
constexpr int64_t kUndoValuesKept = 30;

// Reads with at() and get<std::string>(), so a missing key or a non-string value throws instead of
// giving a default.
std::string str(const Json& args, const char* key) { return args.at(key).get<std::string>(); }

// ---- summaries ----

Result<Json> listSummaries(App& app, const Json& args) {
  // Newest first by updated_at, with every level of the book returned together.
  return queryRows(*app.db, "SELECT * FROM summaries WHERE project_id = ?1 ORDER BY updated_at DESC",
                   {str(args, "projectId")}, kSummaryShape);
}

Result<Json> upsertSummary(App& app, const Json& args) {
  const std::string id = newUuid();
  const int64_t t = nowMs();
  const std::string projectId = str(args, "projectId");
  const std::string level = str(args, "level");
  const Json& scope = args.at("scopeRefIds");
  // All entries are checked before anything is deleted, so a malformed scope returns the error
  // with the existing summaries intact.
  for (const auto& s : scope) {
    if (!s.is_string()) return err("命令 upsert_summary 的参数 scopeRefIds 类型错误：应为字符串数组");
  }
  // A book summary removes every earlier book summary of the project, leaving only the one
  // inserted below.
  if (level == "book") {
    QN_TRY(run(*app.db, "DELETE FROM summaries WHERE project_id=?1 AND level='book'", {projectId}));
  } else if (level == "chapter" && !scope.empty()) {
    QN_TRY(run(*app.db,
               "DELETE FROM summaries WHERE project_id=?1 AND level='chapter' AND scope_ref_ids LIKE ?2",
               {projectId, "%" + scope[0].get<std::string>() + "%"}));
  }
  // A fresh uuid on every call, so the replace above is the only way an older summary goes; the
  // scope is stored as its JSON text.
  QN_TRY(run(*app.db,
             "INSERT INTO summaries (id, project_id, level, scope_ref_ids, content, updated_at) "
             "VALUES (?1,?2,?3,?4,?5,?6)",
             {id, projectId, level, dumpJson(scope), str(args, "content"), t}));
  return queryFirst(*app.db, "SELECT * FROM summaries WHERE id=?1", {id}, kSummaryShape);
}

Result<Json> updateSummary(App& app, const Json& args) {
  const std::string id = str(args, "id");
  // The caller's base revision is checked before writing; the update then raises revision by one,
  // so the next edit must present the new number.
  QN_TRY(checkRevision(*app.db, "summaries", id, baseRevisionOf(args), "该摘要"));
  QN_ASSIGN_OR_RETURN(int64_t changed,
                      run(*app.db,
                          "UPDATE summaries SET revision=revision+1, content=?2, updated_at=?3 "
                          "WHERE id=?1",
                          {id, str(args, "content"), nowMs()}));
  // A roll-up may have replaced the summary meanwhile; say so rather than
  // dropping the author's text silently.
  if (changed == 0) return err("摘要不存在: " + id);
  return Json(nullptr);
}

// ---- proposals ----

Result<Json> listProposals(App& app, const Json& args) {
  const std::string projectId = str(args, "projectId");
  // The filter applies only when status is a string; an absent or non-string status lists every
  // proposal of the book.
  auto st = args.find("status");
  if (st != args.end() && st->is_string()) {
    return queryRows(*app.db,
                     "SELECT * FROM update_proposals WHERE project_id=?1 AND status=?2 "
                     "ORDER BY created_at DESC",
                     {projectId, st->get<std::string>()}, kProposalListShape);
  }
  return queryRows(*app.db,
                   "SELECT * FROM update_proposals WHERE project_id=?1 ORDER BY created_at DESC",
                   {projectId}, kProposalListShape);
}

Result<Json> createProposal(App& app, const Json& args) {
  const Json& p = args.at("proposal");
  const std::string id = newUuid();
  // Every proposal starts as 'pending' with created_at now; proposed_change falls back to "{}"
  // when not given.
  QN_TRY(run(*app.db,
             "INSERT INTO update_proposals (id, project_id, target_type, target_id, target_label, "
             "change_summary, proposed_change, status, source_chapter_id, created_at) "
             "VALUES (?1,?2,?3,?4,?5,?6,?7,'pending',?8,?9)",
             {id, fields::text(p, "project_id"), fields::text(p, "target_type"),
              fields::text(p, "target_id"), fields::text(p, "target_label"),
              fields::text(p, "change_summary"), fields::jsonText(p, "proposed_change", "{}"),
              fields::optText(p, "source_chapter_id"), nowMs()}));
  return queryFirst(*app.db, "SELECT * FROM update_proposals WHERE id=?1", {id},
                    kProposalCreatedShape);
}

Result<Json> setProposalStatus(App& app, const Json& args) {
  // Sets whatever status text is given; an unknown id changes no row and still succeeds.
  QN_TRY(run(*app.db, "UPDATE update_proposals SET status=?2 WHERE id=?1",
             {str(args, "id"), str(args, "status")}));
  return Json(nullptr);
}

Result<Json> setProposalApplied(App& app, const Json& args) {
  // Marking this one accepted comes first, so the trim below already counts it.
  QN_TRY(run(*app.db,
             "UPDATE update_proposals SET status='accepted', applied_old_value=?2 WHERE id=?1",
             {str(args, "id"), dumpJson(args.at("oldValue"))}));
  // Clears the undo value of every accepted proposal outside the 30 most recently created. With 31
  // accepted ones holding values, the earliest created loses its value while staying 'accepted'.
  // The ranking is by created_at, not by when a proposal was applied, so accepting an old proposal
  // can clear its own value at once.
  QN_TRY(run(*app.db,
             "UPDATE update_proposals SET applied_old_value=NULL WHERE status='accepted' "
             "AND applied_old_value IS NOT NULL AND id NOT IN "
             "(SELECT id FROM update_proposals WHERE status='accepted' ORDER BY created_at DESC LIMIT ?1)",
             {kUndoValuesKept}));
  return Json(nullptr);
}

// ---- style templates ----

Result<Json> listStyles(App& app, const Json&) {
  // Newest first by created_at, across all projects.
  return queryRows(*app.db, "SELECT * FROM style_templates ORDER BY created_at DESC", {}, kStyleShape);
}

Result<Json> upsertStyle(App& app, const Json& args) {
  const Json& it = args.at("item");
  const std::string id = fields::idOrNew(it);
  int64_t createdAt = nowMs();
  // created_at is taken from the item only when it holds a 64-bit integer; otherwise the row gets
  // now, even when it replaces an existing template.
  if (it.contains("created_at") && fields::isInt64(it["created_at"])) {
    createdAt = it["created_at"].get<int64_t>();
  }
  // OR REPLACE lets a row that conflicts on this id be replaced as a whole; project_id is always
  // empty and is_custom defaults to true.
  QN_TRY(run(*app.db,
             "INSERT OR REPLACE INTO style_templates (id, project_id, name, style_card, excerpts, "
             "hard_rules, is_custom, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
             {id, std::string(), fields::text(it, "name"), fields::text(it, "style_card"),
              fields::jsonText(it, "excerpts", "[]"), fields::jsonText(it, "hard_rules", "[]"),
              static_cast<int64_t>(fields::boolOr(it, "is_custom", true) ? 1 : 0), createdAt}));
  return queryFirst(*app.db, "SELECT * FROM style_templates WHERE id=?1", {id}, kStyleShape);
}

// ---- sensitive words ----

Result<Json> listWords(App& app, const Json&) {
  // Sorted by category, then word.
  return queryRows(*app.db, "SELECT * FROM sensitive_words ORDER BY category, word", {}, kWordShape);
}

Result<Json> upsertWord(App& app, const Json& args) {
  const Json& w = args.at("word");
  const std::string word = fields::text(w, "word");
  const std::string category = fields::text(w, "category");
  const int64_t enabled = fields::boolOr(w, "enabled", true) ? 1 : 0;
  int64_t id = 0;
  // An integer id means edit that row; anything else, including no id, takes the add path.
  if (w.contains("id") && fields::isInt64(w["id"])) {
    id = w["id"].get<int64_t>();
    QN_ASSIGN_OR_RETURN(int64_t changed,
                        run(*app.db,
                            "UPDATE sensitive_words SET word=?2, category=?3, enabled=?4 WHERE id=?1",
                            {id, word, category, enabled}));
    // Zero changed rows means no word has this id; nothing is inserted in that case.
    if (changed == 0) return err("敏感词不存在: " + std::to_string(id));
  } else {
    // When the insert is ignored, the existing row keeps its category and flag, and the lookup by
    // word returns its id, so the caller gets the stored entry.
    QN_TRY(run(*app.db,
               "INSERT OR IGNORE INTO sensitive_words (word, category, enabled) VALUES (?1,?2,?3)",
               {word, category, enabled}));
    // A failed lookup is not returned as an error: id stays 0 and the final read looks for id 0.
    auto found = queryScalar(*app.db, "SELECT id FROM sensitive_words WHERE word=?1", {word});
    if (found.ok()) {
      if (const auto* v = std::get_if<int64_t>(&found.value())) id = *v;
    }
  }
  return queryFirst(*app.db, "SELECT * FROM sensitive_words WHERE id=?1", {id}, kWordShape);
}

Result<Json> deleteWord(App& app, const Json& args) {
  // The id is read as a 64-bit integer; deleting an id that is not present still succeeds.
  QN_TRY(run(*app.db, "DELETE FROM sensitive_words WHERE id=?1", {args.at("id").get<int64_t>()}));
  return Json(nullptr);
}

Result<Json> resetWords(App& app, const Json&) {
  // Deletes every word; nothing is inserted back here.
  QN_TRY(app.db->exec("DELETE FROM sensitive_words;"));
  return Json(nullptr);
}

// ---- settings ----

Result<Json> kvGet(App& app, const Json& args) {
  // A failing read is an error, never "absent": boot would otherwise start
  // from empty settings and the next save would overwrite the stored ones.
  QN_ASSIGN_OR_RETURN(Param v, queryScalar(*app.db, "SELECT value FROM app_settings WHERE key = ?1",
                                           {str(args, "key")}));
  // Non-text values come back as strings: an integer 42 as "42" and a real as its JSON number
  // text; any other type gives JSON null.
  if (const auto* s = std::get_if<std::string>(&v)) return Json(*s);
  if (const auto* i = std::get_if<int64_t>(&v)) return Json(std::to_string(*i));
  if (const auto* d = std::get_if<double>(&v)) return Json(dumpJson(Json(*d)));
  return Json(nullptr);
}

Result<Json> kvSet(App& app, const Json& args) {
  // Both key and value must be strings; OR REPLACE lets a row that conflicts on the key be
  // replaced.
  QN_TRY(run(*app.db, "INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)",
             {str(args, "key"), str(args, "value")}));
  return Json(nullptr);
}

// Shared delete for commands whose only argument is a string id; the caller passes the statement,
// which binds it as ?1.
Result<Json> deleteById(App& app, const Json& args, const char* sql) {
  QN_TRY(run(*app.db, sql, {str(args, "id")}));
  return Json(nullptr);
}

}  // namespace

// Each entry gives the command name, its arguments as (name, type, optional flag), whether it uses
// the database, and the handler; every command here uses the database.
void registerStoreCommands(CommandRegistry& r) {
  using A = ArgType;
  r.add({"list_summaries", {{"projectId", A::String}}, true, listSummaries});
  r.add({"upsert_summary",
         {{"projectId", A::String}, {"level", A::String}, {"scopeRefIds", A::Array},
          {"content", A::String}},
         true, upsertSummary});
  // baseRevision is optional, so an update without it still reaches updateSummary.
  r.add({"update_summary",
         {{"id", A::String}, {"content", A::String}, {"baseRevision", A::Integer, true}}, true,
         updateSummary});
  r.add({"list_proposals", {{"projectId", A::String}, {"status", A::String, true}}, true,
         listProposals});
  r.add({"create_proposal", {{"proposal", A::Object}}, true, createProposal});
  r.add({"set_proposal_status", {{"id", A::String}, {"status", A::String}}, true,
         setProposalStatus});
  // oldValue may be any JSON value; setProposalApplied stores its dumped text.
  r.add({"set_proposal_applied", {{"id", A::String}, {"oldValue", A::Any}}, true,
         setProposalApplied});
  r.add({"list_style_templates", {}, true, listStyles});
  r.add({"upsert_style_template", {{"item", A::Object}}, true, upsertStyle});
  // Style deletion has no handler of its own: the lambda hands deleteById its statement.
  r.add({"delete_style_template", {{"id", A::String}}, true, [](App& a, const Json& j) {
           return deleteById(a, j, "DELETE FROM style_templates WHERE id=?1");
         }});
  r.add({"list_sensitive_words", {}, true, listWords});
  r.add({"upsert_sensitive_word", {{"word", A::Object}}, true, upsertWord});
  r.add({"delete_sensitive_word", {{"id", A::Integer}}, true, deleteWord});
  // This command runs resetWords, which only empties the table.
  r.add({"reset_sensitive_words_defaults", {}, true, resetWords});
  r.add({"kv_get", {{"key", A::String}}, true, kvGet});
  r.add({"kv_set", {{"key", A::String}, {"value", A::String}}, true, kvSet});
}

}  // namespace qn
