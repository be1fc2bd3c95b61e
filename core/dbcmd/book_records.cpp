// Projects, volumes, chapters and chapter snapshots: the commands.
//
// A book is outlined as book → volumes → chapters; each chapter keeps up to
// 30 snapshots of its text. Each command reads its arguments, calls the
// store (db/book_store.h) and writes the reply; the SQL lives there. Books,
// volumes and chapters carry a revision (db/revisions.h): a write with
// `baseRevision` is refused when the record changed since.
#include "dbcmd/book_search.h"
#include "db/book_store.h"
#include "dbcmd/chapter_heads.h"
#include "db/fields.h"
#include "db/record_json.h"
#include "db/revisions.h"
#include "db/transaction.h"
#include "kernel/commands.h"
#include "services/vector_index.h"

namespace qn {

namespace {

using fields::optString;

// Keeps the string alternative of a Param. Every other alternative becomes std::nullopt, so the
// store receives "no text" for it rather than an empty string.
OptText toOpt(const Param& p) {
  if (const auto* s = std::get_if<std::string>(&p)) return *s;
  return std::nullopt;
}

// ---- projects ----

Result<Json> listProjects(App& app, const Json&) {
  QN_ASSIGN_OR_RETURN(auto list, store::listProjects(*app.db));
  return toJson(std::move(list));
}

// The reply sets target_platform_notes to null and omits book_outline and revision. A client that
// needs those must list projects again.
Result<Json> createProject(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(Project p, store::createProject(*app.db, argText(args, "title")));
  // The reply names the columns written, not the whole row.
  return Json{{"id", p.id},
              {"title", p.title},
              {"target_platform_notes", nullptr},
              {"created_at", p.createdAt},
              {"updated_at", p.updatedAt}};
}

// id and title come through fields::text. The two notes fields are optional and pass through
// toOpt. baseRevision is read from the top-level args, not from inside "project".
Result<Json> updateProject(App& app, const Json& args) {
  const Json& p = args.at("project");
  const store::ProjectEdit edit{fields::text(p, "id"), fields::text(p, "title"),
                                toOpt(fields::optText(p, "target_platform_notes")),
                                toOpt(fields::optText(p, "book_outline"))};
  QN_TRY(store::updateProject(*app.db, edit, baseRevisionOf(args)));
  return Json(nullptr);
}

// Deletes a chapter or project together with its passages in the vector
// index, in one transaction, so deleted text never returns into a prompt.
Result<Json> deleteWithPassages(App& app, const Json& args,
                                Status (*dropPassages)(Database&, const std::string&),
                                Status (*deleteRow)(Database&, const std::string&)) {
  // The id is read once and used for both deletes, so passages and row always refer to the same
  // record.
  const std::string id = argText(args, "id");
  Transaction tx(*app.db);
  // The transaction begins before either delete. Each QN_TRY returns early on failure, so commit
  // is reached only when both the passage drop and the row delete succeeded.
  QN_TRY(tx.begin());
  // Passages are dropped before the row they belong to, inside the same transaction.
  QN_TRY(dropPassages(*app.db, id));
  QN_TRY(deleteRow(*app.db, id));
  QN_TRY(tx.commit());
  return Json(nullptr);
}

// ---- volumes ----

Result<Json> listVolumes(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(auto list, store::listVolumes(*app.db, argText(args, "projectId")));
  return toJson(std::move(list));
}

// The optional outline defaults to an empty string. The reply is built by hand and, unlike
// createProject's, includes the new volume's revision.
Result<Json> createVolume(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(Volume v, store::createVolume(*app.db, argText(args, "projectId"),
                                                    argText(args, "title"),
                                                    args.at("seqNo").get<int64_t>(),
                                                    optString(args, "outline").value_or("")));
  return Json{{"id", v.id},           {"project_id", v.projectId}, {"title", v.title},
              {"seq_no", v.seqNo},    {"outline", v.outline},      {"created_at", v.createdAt},
              {"updated_at", v.updatedAt}, {"revision", v.revision}};
}

// Only id, title and an optional outline are edited; seq_no is not part of VolumeEdit. The base
// revision again comes from the top-level args.
Result<Json> updateVolume(App& app, const Json& args) {
  const Json& item = args.at("item");
  const store::VolumeEdit edit{fields::text(item, "id"), fields::text(item, "title"),
                               toOpt(fields::optText(item, "outline"))};
  QN_TRY(store::updateVolume(*app.db, edit, baseRevisionOf(args)));
  return Json(nullptr);
}

// A volume is deleted directly with no passage cleanup, unlike chapters and projects.
Result<Json> deleteVolume(App& app, const Json& args) {
  QN_TRY(store::deleteVolume(*app.db, argText(args, "id")));
  return Json(nullptr);
}

// ---- chapters ----

Result<Json> listChapters(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(auto list, store::listChapters(*app.db, argText(args, "projectId")));
  return toJson(std::move(list));
}

Result<Json> getChapter(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(auto c, store::getChapter(*app.db, argText(args, "id")));
  return toJson(std::move(c));
}

// volumeId is optional. When it is absent the store receives an empty optional, which leaves the
// chapter outside any volume.
Result<Json> createChapter(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(Chapter c, store::createChapter(*app.db, argText(args, "projectId"),
                                                      argText(args, "title"),
                                                      args.at("seqNo").get<int64_t>(),
                                                      optString(args, "volumeId")));
  return toJson(std::move(c));
}

Result<Json> updateChapter(App& app, const Json& args) {
  // Delegates to writeChapterMerge. Book-wide replace and its undo also write chapters through it,
  // so every chapter edit shares one merge and revision path.
  return writeChapterMerge(*app.db, args.at("chapter"), baseRevisionOf(args));
}

// ---- snapshots ----

Result<Json> listSnapshots(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(auto list, store::listSnapshots(*app.db, argText(args, "chapterId")));
  return toJson(std::move(list));
}

Result<Json> createSnapshot(App& app, const Json& args) {
  const Json& snap = args.at("snap");
  // The four snapshot fields are all required text inside "snap". Any snapshot limit is kept by
  // insertChapterSnapshot, not here.
  return insertChapterSnapshot(*app.db, fields::text(snap, "project_id"),
                               fields::text(snap, "chapter_id"), fields::text(snap, "label"),
                               fields::text(snap, "content"));
}

// Removes a single snapshot by its own id, not by chapter.
Result<Json> deleteSnapshot(App& app, const Json& args) {
  QN_TRY(store::deleteSnapshot(*app.db, argText(args, "id")));
  return Json(nullptr);
}

}  // namespace

// list_projects takes no arguments. The chapter-head and book-search commands are registered from
// their own files into the same registry.
void registerBookCommands(CommandRegistry& r) {
  using A = ArgType;
  r.add({.name = "list_projects", .handler = listProjects});
  r.add({.name = "create_project", .args = {{"title", A::String}}, .handler = createProject});
  r.add({.name = "update_project",
         .args = {{"project", A::Object}, {"baseRevision", A::Integer, true}},
         .handler = updateProject});
  // The lambda adapts deleteWithPassages to the Handler signature by binding the project's
  // passage-drop and row-delete functions.
  r.add(
      {.name = "delete_project", .args = {{"id", A::String}}, .handler = [](App& a, const Json& j) {
         return deleteWithPassages(a, j, deleteProjectPassages, store::deleteProject);
       }});
  r.add({.name = "list_volumes", .args = {{"projectId", A::String}}, .handler = listVolumes});
  r.add({.name = "create_volume",
         .args = {{"projectId", A::String},
                  {"title", A::String},
                  {"seqNo", A::Integer},
                  {"outline", A::String, true}},
         .handler = createVolume});
  r.add({.name = "update_volume",
         .args = {{"item", A::Object}, {"baseRevision", A::Integer, true}},
         .handler = updateVolume});
  r.add({.name = "delete_volume", .args = {{"id", A::String}}, .handler = deleteVolume});
  r.add({.name = "list_chapters", .args = {{"projectId", A::String}}, .handler = listChapters});
  registerChapterHeadCommands(r);
  registerBookSearchCommands(r);
  r.add({.name = "get_chapter", .args = {{"id", A::String}}, .handler = getChapter});
  r.add({.name = "create_chapter",
         .args = {{"projectId", A::String},
                  {"title", A::String},
                  {"seqNo", A::Integer},
                  {"volumeId", A::String, true}},
         .handler = createChapter});
  r.add({.name = "update_chapter",
         .args = {{"chapter", A::Object}, {"baseRevision", A::Integer, true}},
         .handler = updateChapter});
  // The same adapter as delete_project, bound to the chapter-level functions.
  r.add(
      {.name = "delete_chapter", .args = {{"id", A::String}}, .handler = [](App& a, const Json& j) {
         return deleteWithPassages(a, j, deleteChapterPassages, store::deleteChapter);
       }});
  r.add({.name = "list_snapshots", .args = {{"chapterId", A::String}}, .handler = listSnapshots});
  r.add({.name = "create_snapshot", .args = {{"snap", A::Object}}, .handler = createSnapshot});
  r.add({.name = "delete_snapshot", .args = {{"id", A::String}}, .handler = deleteSnapshot});
}

}  // namespace qn
