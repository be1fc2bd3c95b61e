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
#include "pipeline/context_records.h"

namespace qn::pipeline {

namespace {

// A store read under the lock, as JSON rows.
template <class Read>
Result<Json> read(App& app, Read&& fn) {
  return withDbLock(app.db.get(), [&](Database& db) -> Result<Json> {
    auto r = fn(db);
    if (!r.ok()) return r.takeError();
    return toJson(std::move(r.value()));
  });
}

template <class Read>
Result<std::vector<Json>> readList(App& app, Read&& fn) {
  QN_ASSIGN_OR_RETURN(Json rows, read(app, std::forward<Read>(fn)));
  std::vector<Json> out;
  out.reserve(rows.size());
  for (auto& r : rows) out.push_back(std::move(r));
  return out;
}

}  // namespace

Result<std::vector<Json>> charactersOf(App& app, const std::string& projectId) {
  return readList(app, [&](Database& db) { return store::listCharacters(db, projectId); });
}

Result<std::vector<Json>> relationshipsOf(App& app, const std::string& projectId) {
  return readList(app, [&](Database& db) { return store::listRelationships(db, projectId); });
}

Result<std::vector<Json>> worldOf(App& app, const std::string& projectId) {
  return readList(app, [&](Database& db) { return store::listWorld(db, projectId); });
}

Result<std::vector<Json>> foreshadowingsOf(App& app, const std::string& projectId) {
  return readList(app, [&](Database& db) { return store::listForeshadowings(db, projectId); });
}

Result<std::vector<Json>> volumesOf(App& app, const std::string& projectId) {
  return readList(app, [&](Database& db) { return store::listVolumes(db, projectId); });
}

Result<Json> chaptersOf(App& app, const std::string& projectId) {
  return read(app, [&](Database& db) { return store::listChapters(db, projectId); });
}

Result<Json> summariesOf(App& app, const std::string& projectId) {
  return read(app, [&](Database& db) { return store::listSummaries(db, projectId); });
}

Result<Json> projects(App& app) {
  return read(app, [&](Database& db) { return store::listProjects(db); });
}

Result<Json> chapterHeadsOf(App& app, const std::string& projectId) {
  return withDbLock(app.db.get(), [&](Database& db) { return chapterHeads(db, projectId); });
}

Result<Json> contextIndexOf(App& app, const std::string& projectId) {
  return withDbLock(app.db.get(), [&](Database& db) { return contextRecords(db, projectId); });
}

Result<Json> pendingProposalsOf(App& app, const std::string& projectId) {
  return read(app, [&](Database& db) {
    return store::listProposals(db, projectId, std::string("pending"));
  });
}

Result<Json> findChapter(App& app, const std::string& chapterId) {
  return read(app, [&](Database& db) { return store::getChapter(db, chapterId); });
}

Result<Json> loadChapter(App& app, const std::string& chapterId) {
  return read(app, [&](Database& db) { return store::requireChapter(db, chapterId); });
}

Result<Json> saveChapter(App& app, const Json& chapter, std::optional<int64_t> base) {
  return read(app, [&](Database& db) {
    return store::patchChapter(db, chapterPatchFromJson(chapter), base);
  });
}

Result<Json> saveSummary(App& app, const std::string& projectId, const std::string& level,
                         const Json& scopeRefIds, const std::string& content) {
  if (!scopeRefIds.is_array()) {
    return err("命令 upsert_summary 的参数 scopeRefIds 类型错误：应为数组");
  }
  return read(app, [&](Database& db) {
    return store::upsertSummary(db, projectId, level, scopeRefIds, content);
  });
}

Result<Json> addProposal(App& app, const Json& p) {
  const NewProposal in = newProposalFromJson(p);
  return read(app, [&](Database& db) { return store::createProposal(db, in); });
}

Status setProposalStatus(App& app, const std::string& id, const std::string& status) {
  return withDbLock(app.db.get(),
                    [&](Database& db) { return store::setProposalStatus(db, id, status); });
}

Result<std::optional<std::string>> kvGet(App& app, const std::string& key) {
  return withDbLock(app.db.get(), [&](Database& db) { return store::kvGet(db, key); });
}

Status kvSet(App& app, const std::string& key, const std::string& value) {
  return withDbLock(app.db.get(), [&](Database& db) { return store::kvSet(db, key, value); });
}

}  // namespace qn::pipeline
