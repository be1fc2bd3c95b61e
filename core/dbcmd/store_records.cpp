// Summaries, update proposals, style templates, sensitive words and the
// key/value settings store: the commands. Each reads its arguments, calls
// the store (db/proposal_store.h, db/settings_store.h) and writes the
// reply; the retention rules live there.
#include "db/fields.h"
#include "db/proposal_store.h"
#include "db/record_json.h"
#include "db/revisions.h"
#include "db/settings_store.h"
#include "kernel/commands.h"

namespace qn {

namespace {

// ---- summaries ----

Result<Json> listSummaries(App& app, const Json& args) {
  // Reading and ordering are the store's; the handler passes the book id and turns the store's
  // list into the reply.
  QN_ASSIGN_OR_RETURN(auto list, store::listSummaries(*app.db, argText(args, "projectId")));
  return toJson(std::move(list));
}

Result<Json> upsertSummary(App& app, const Json& args) {
  // scopeRefIds goes to the store as the raw JSON array the registration checked; the reply is the
  // Summary the store returns, not the arguments sent.
  QN_ASSIGN_OR_RETURN(Summary s, store::upsertSummary(*app.db, argText(args, "projectId"),
                                                      argText(args, "level"), args.at("scopeRefIds"),
                                                      argText(args, "content")));
  return toJson(std::move(s));
}

Result<Json> updateSummary(App& app, const Json& args) {
  // baseRevision is optional at registration and is read by baseRevisionOf; a store failure
  // returns through QN_TRY, so the null reply means the update went through.
  QN_TRY(store::updateSummary(*app.db, argText(args, "id"), argText(args, "content"),
                              baseRevisionOf(args)));
  return Json(nullptr);
}

// ---- proposals ----

Result<Json> listProposals(App& app, const Json& args) {
  std::optional<std::string> status;
  // Only a string status is passed on; an absent or non-string value leaves std::nullopt for the
  // store.
  if (auto st = args.find("status"); st != args.end() && st->is_string()) status = st->get<std::string>();
  QN_ASSIGN_OR_RETURN(auto list, store::listProposals(*app.db, argText(args, "projectId"), status));
  return toJson(std::move(list));
}

Result<Json> createProposal(App& app, const Json& args) {
  const Json& p = args.at("proposal");
  // The whole proposal object is read by newProposalFromJson; the reply is the Proposal the store
  // returns, not the object sent.
  const NewProposal in = newProposalFromJson(p);
  QN_ASSIGN_OR_RETURN(Proposal made, store::createProposal(*app.db, in));
  return toJson(std::move(made));
}

Result<Json> setProposalStatus(App& app, const Json& args) {
  QN_TRY(store::setProposalStatus(*app.db, argText(args, "id"), argText(args, "status")));
  return Json(nullptr);
}

Result<Json> setProposalApplied(App& app, const Json& args) {
  // oldValue is registered as Any, so whatever JSON the page sends is handed to the store as is.
  QN_TRY(store::setProposalApplied(*app.db, argText(args, "id"), args.at("oldValue")));
  return Json(nullptr);
}

// ---- style templates ----

Result<Json> listStyles(App& app, const Json&) {
  QN_ASSIGN_OR_RETURN(auto list, store::listStyles(*app.db));
  return toJson(std::move(list));
}

Result<Json> upsertStyle(App& app, const Json& args) {
  const Json& it = args.at("item");
  store::StyleWrite w;
  w.id = fields::idOrNew(it);
  w.name = fields::text(it, "name");
  w.styleCard = fields::text(it, "style_card");
  // Missing excerpts and hard_rules are written as the text "[]"; a missing is_custom counts as
  // true.
  w.excerptsJson = fields::jsonText(it, "excerpts", "[]");
  w.hardRulesJson = fields::jsonText(it, "hard_rules", "[]");
  w.isCustom = fields::boolOr(it, "is_custom", true);
  // created_at is copied only when it is a 64-bit integer; otherwise w.createdAt keeps its
  // default.
  if (it.contains("created_at") && fields::isInt64(it["created_at"])) {
    w.createdAt = it["created_at"].get<int64_t>();
  }
  QN_ASSIGN_OR_RETURN(auto stored, store::upsertStyle(*app.db, w));
  return toJson(std::move(stored));
}

Result<Json> deleteStyle(App& app, const Json& args) {
  QN_TRY(store::deleteStyle(*app.db, argText(args, "id")));
  return Json(nullptr);
}

// ---- sensitive words ----

Result<Json> listWords(App& app, const Json&) {
  QN_ASSIGN_OR_RETURN(auto list, store::listWords(*app.db));
  return toJson(std::move(list));
}

Result<Json> upsertWord(App& app, const Json& args) {
  const Json& w = args.at("word");
  std::optional<int64_t> id;
  // An id is passed only when the word carries an int64 one, otherwise std::nullopt; a missing
  // enabled counts as true.
  if (w.contains("id") && fields::isInt64(w["id"])) id = w["id"].get<int64_t>();
  QN_ASSIGN_OR_RETURN(auto stored,
                      store::upsertWord(*app.db, id, fields::text(w, "word"),
                                        fields::text(w, "category"), fields::boolOr(w, "enabled", true)));
  return toJson(std::move(stored));
}

Result<Json> deleteWord(App& app, const Json& args) {
  // id is declared Integer at registration, so the dispatcher has typed it before get<int64_t>
  // reads it.
  QN_TRY(store::deleteWord(*app.db, args.at("id").get<int64_t>()));
  return Json(nullptr);
}

Result<Json> resetWords(App& app, const Json&) {
  QN_TRY(store::clearWords(*app.db));
  return Json(nullptr);
}

// ---- settings ----

Result<Json> kvGet(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(std::optional<std::string> v, store::kvGet(*app.db, argText(args, "key")));
  // A missing key answers JSON null and a present one its stored text, so the page can tell an
  // unset key from an empty value.
  return v ? Json(std::move(*v)) : Json(nullptr);
}

Result<Json> kvSet(App& app, const Json& args) {
  // Values are kept as text only; a number such as daily_word_goal travels as its decimal text.
  QN_TRY(store::kvSet(*app.db, argText(args, "key"), argText(args, "value")));
  return Json(nullptr);
}

}  // namespace

// The third element of an argument entry, when true, marks the key optional; commands without args
// take nothing.
void registerStoreCommands(CommandRegistry& r) {
  using A = ArgType;
  r.add({.name = "list_summaries", .args = {{"projectId", A::String}}, .handler = listSummaries});
  r.add({.name = "upsert_summary",
         .args = {{"projectId", A::String},
                  {"level", A::String},
                  {"scopeRefIds", A::Array},
                  {"content", A::String}},
         .handler = upsertSummary});
  r.add({.name = "update_summary",
         .args = {{"id", A::String}, {"content", A::String}, {"baseRevision", A::Integer, true}},
         .handler = updateSummary});
  r.add({.name = "list_proposals",
         .args = {{"projectId", A::String}, {"status", A::String, true}},
         .handler = listProposals});
  r.add({.name = "create_proposal", .args = {{"proposal", A::Object}}, .handler = createProposal});
  r.add({.name = "set_proposal_status",
         .args = {{"id", A::String}, {"status", A::String}},
         .handler = setProposalStatus});
  r.add({.name = "set_proposal_applied",
         .args = {{"id", A::String}, {"oldValue", A::Any}},
         .handler = setProposalApplied});
  r.add({.name = "list_style_templates", .handler = listStyles});
  r.add({.name = "upsert_style_template", .args = {{"item", A::Object}}, .handler = upsertStyle});
  r.add({.name = "delete_style_template", .args = {{"id", A::String}}, .handler = deleteStyle});
  r.add({.name = "list_sensitive_words", .handler = listWords});
  r.add({.name = "upsert_sensitive_word", .args = {{"word", A::Object}}, .handler = upsertWord});
  r.add({.name = "delete_sensitive_word", .args = {{"id", A::Integer}}, .handler = deleteWord});
  r.add({.name = "reset_sensitive_words_defaults", .handler = resetWords});
  r.add({.name = "kv_get", .args = {{"key", A::String}}, .handler = kvGet});
  r.add({.name = "kv_set", .args = {{"key", A::String}, {"value", A::String}}, .handler = kvSet});
}

}  // namespace qn
