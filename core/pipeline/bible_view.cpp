/*
 * Gives one book's bible records as JSON. Each BibleView lookup and upsert forwards to the
 * matching store function on the app's database and converts the typed result to JSON through
 * asJson. Lookups pass the view's project id, while the upserts pass only the write built from the
 * item, with std::nullopt as the last argument. No lock is taken here. loadProposal follows the
 * same pattern, keyed by the proposal id alone with no book.
 */
#include "pipeline/bible_view.h"

#include "db/bible_store.h"
#include "db/proposal_store.h"
#include "db/record_json.h"
#include "kernel/commands.h"

namespace qn::pipeline {

namespace {

// A typed store result as the row object (or null).
template <class T>
Result<Json> asJson(Result<T> r) {
  // A store error is passed on unchanged; otherwise the value is moved into the toJson overload
  // for its type, which builds the returned JSON.
  if (!r.ok()) return r.takeError();
  return toJson(std::move(r.value()));
}

}  // namespace

Result<Json> BibleView::character(const std::string& id) const {
  return asJson(store::character(*app_.db, projectId_, id));
}

Result<Json> BibleView::characterNamed(const std::string& name) const {
  return asJson(store::characterNamed(*app_.db, projectId_, name));
}

Result<Json> BibleView::relationshipBetween(const std::string& a, const std::string& b) const {
  return asJson(store::relationshipBetween(*app_.db, projectId_, a, b));
}

Result<Json> BibleView::relationship(const std::string& id) const {
  return asJson(store::relationship(*app_.db, projectId_, id));
}

Result<Json> BibleView::world(const std::string& id) const {
  return asJson(store::worldEntry(*app_.db, projectId_, id));
}

Result<Json> BibleView::foreshadowingTitled(const std::string& title) const {
  return asJson(store::foreshadowingTitled(*app_.db, projectId_, title));
}

Result<Json> BibleView::foreshadowing(const std::string& id) const {
  return asJson(store::foreshadowing(*app_.db, projectId_, id));
}

Result<Json> BibleView::upsertCharacter(const Json& item) const {
  return asJson(store::upsertCharacter(*app_.db, characterWriteFromJson(item), std::nullopt));
}

Result<Json> BibleView::upsertRelationship(const Json& item) const {
  return asJson(store::upsertRelationship(*app_.db, relationshipWriteFromJson(item)));
}

Result<Json> BibleView::upsertWorld(const Json& item) const {
  return asJson(store::upsertWorld(*app_.db, worldWriteFromJson(item), std::nullopt));
}

Result<Json> BibleView::upsertForeshadowing(const Json& item) const {
  return asJson(store::upsertForeshadowing(*app_.db, foreshadowingWriteFromJson(item), std::nullopt));
}

Result<Json> loadProposal(App& app, const std::string& id) {
  return asJson(store::proposal(*app.db, id));
}

}  // namespace qn::pipeline
