/*
 * Wrappers that let pipeline code reach the store. Each function takes the database lock through
 * withDbLock only for its own store call and returns the store's result. Rows other than chapters
 * go through read(), which converts them to the JSON the commands reply with and passes errors
 * through unchanged.
 */
#include "pipeline/records.h"

#include "db/bible_store.h"
#include "db/book_store.h"
#include "dbcmd/chapter_heads.h"
#include "db/fields.h"
#include "db/locked.h"
#include "db/proposal_store.h"
#include "db/record_json.h"
#include "db/revisions.h"
#include "db/settings_store.h"

namespace qn::pipeline {

namespace {

// A store read under the lock, as JSON rows.
template <class Read>
Result<Json> read(App& app, Read&& fn) {
  // A store error is returned as it is; only a successful value is converted by toJson.
  return withDbLock(app.db.get(), [&](Database& db) -> Result<Json> {
    auto r = fn(db);
    if (!r.ok()) return r.takeError();
    return toJson(std::move(r.value()));
  });
}

}  // namespace

Result<Json> chapterHeadsOf(App& app, const std::string& projectId) {
  return withDbLock(app.db.get(), [&](Database& db) { return chapterHeads(db, projectId); });
}

Result<Chapter> loadChapter(App& app, const std::string& chapterId) {
  return withDbLock(app.db.get(), [&](Database& db) { return store::requireChapter(db, chapterId); });
}

Result<Chapter> saveChapter(App& app, ChapterPatch patch, std::optional<int64_t> base) {
  return withDbLock(app.db.get(), [&](Database& db) { return store::patchChapter(db, std::move(patch), base); });
}

Result<Json> saveSummary(App& app, const std::string& projectId, const std::string& level,
                         const Json& scopeRefIds, const std::string& content) {
  // Checked before the lock is taken, so a bad argument never reaches the store.
  if (!scopeRefIds.is_array()) {
    return invalidArgumentError("命令 upsert_summary 的参数 scopeRefIds 类型错误：应为数组");
  }
  return read(app, [&](Database& db) {
    return store::upsertSummary(db, projectId, level, scopeRefIds, content);
  });
}

Result<Json> addProposal(App& app, const Json& p) {
  // The conversion happens outside the lock, which is then held only for the insert.
  const NewProposal in = newProposalFromJson(p);
  return read(app, [&](Database& db) { return store::createProposal(db, in); });
}

Result<std::optional<std::string>> kvGet(App& app, const std::string& key) {
  return withDbLock(app.db.get(), [&](Database& db) { return store::kvGet(db, key); });
}

Status kvSet(App& app, const std::string& key, const std::string& value) {
  return withDbLock(app.db.get(), [&](Database& db) { return store::kvSet(db, key, value); });
}

}  // namespace qn::pipeline
