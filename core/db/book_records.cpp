// Projects, volumes, chapters and chapter snapshots.
//
// A book is outlined as book → volumes → chapters; each chapter keeps up to
// 30 snapshots of its text. chapters.word_count is maintained here: the
// number of non-blank characters of the content. The commands run their
// statements one by one under the connection lock (no transactions, except
// the deletions that also remove a chapter's or book's indexed passages).
// Books, volumes and chapters carry a revision (db/revisions.h): a write
// with `baseRevision` is refused when the record changed since.
#include "common/ids.h"
#include "common/utf8.h"
#include "db/book_search.h"
#include "db/chapter_heads.h"
#include "db/fields.h"
#include "db/revisions.h"
#include "kernel/commands.h"
#include "services/vector_index.h"

namespace qn {

namespace {

constexpr int64_t kSnapshotsKept = 30;

// Reads a required string argument. `args.at` throws when the key is missing, and
// `get<std::string>` throws when the value is not a string. The registrations below declare every
// key read this way, e.g. "title" as A::String.
std::string str(const Json& args, const char* key) { return args.at(key).get<std::string>(); }

// Reads an optional string argument. A missing key or any non-string value (null, a number) gives
// an empty Param, so the column is written as NULL, as `volume_id` is in createChapter.
Param strOrNull(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Turns a bound Param back into JSON for the echoed record: a string stays a string and anything
// else becomes null. So createChapter reports `volume_id: null` when no volume was given.
Json paramToJson(const Param& p) {
  if (const auto* s = std::get_if<std::string>(&p)) return *s;
  return nullptr;
}

// ---- projects ----

Result<Json> listProjects(App& app, const Json&) {
  return queryRows(*app.db, "SELECT * FROM projects ORDER BY created_at DESC");
}

// Inserts a project with no platform notes. It returns the record as built here, not read back:
// `created_at` and `updated_at` share one timestamp and no `revision` key is reported.
Result<Json> createProject(App& app, const Json& args) {
  const std::string id = newUuid();
  const std::string title = str(args, "title");
  const int64_t t = nowMs();
  QN_TRY(run(*app.db,
             "INSERT INTO projects (id, title, target_platform_notes, created_at, updated_at) "
             "VALUES (?1,?2,NULL,?3,?3)",
             {id, title, t}));
  Json out = Json::object();
  out["id"] = id;
  out["title"] = title;
  out["target_platform_notes"] = nullptr;
  out["created_at"] = t;
  out["updated_at"] = t;
  return out;
}

// checkRevision runs before the UPDATE, so a stale `baseRevision` refuses the write and nothing
// changes. Every accepted update raises `revision`. A null ?4 keeps the stored `book_outline`
// through COALESCE. `target_platform_notes` has no such guard and takes whatever ?3 is, null
// included.
Result<Json> updateProject(App& app, const Json& args) {
  const Json& p = args.at("project");
  const std::string id = fields::text(p, "id");
  QN_TRY(checkRevision(*app.db, "projects", id, baseRevisionOf(args), "本书的书名或全书大纲"));
  QN_TRY(run(*app.db,
             "UPDATE projects SET revision=revision+1, title=?2, target_platform_notes=?3, "
             "book_outline=COALESCE(?4, book_outline), updated_at=?5 WHERE id=?1",
             {id, fields::text(p, "title"),
              fields::optText(p, "target_platform_notes"), fields::optText(p, "book_outline"),
              nowMs()}));
  return Json(nullptr);
}

// Shared body for commands that run one statement keyed by `args.id`. An id that matches no row
// deletes nothing and still succeeds.
Result<Json> deleteById(App& app, const Json& args, const char* sql) {
  QN_TRY(run(*app.db, sql, {str(args, "id")}));
  return Json(nullptr);
}

// Deletes a chapter or project together with its passages in the vector
// index, in one transaction, so deleted text never returns into a prompt.
Result<Json> deleteWithPassages(App& app, const Json& args, const char* sql,
                                Status (*dropPassages)(Database&, const std::string&)) {
  const std::string id = str(args, "id");
  // Both deletes run inside one BEGIN…COMMIT. If either step fails, QN_TRY returns before COMMIT,
  // so neither the passages' removal nor the row's becomes visible on its own.
  QN_TRY(app.db->exec("BEGIN"));
  QN_TRY(dropPassages(*app.db, id));  // on failure the dispatcher rolls back
  QN_TRY(run(*app.db, sql, {id}));
  QN_TRY(app.db->exec("COMMIT"));
  return Json(nullptr);
}

// ---- volumes ----

Result<Json> listVolumes(App& app, const Json& args) {
  return queryRows(*app.db, "SELECT * FROM volumes WHERE project_id = ?1 ORDER BY seq_no",
                   {str(args, "projectId")});
}

// `outline` is optional. When it is absent or not a string, the column gets "" rather than NULL.
// The echo is built locally and reports revision 0 for the fresh row.
Result<Json> createVolume(App& app, const Json& args) {
  const std::string id = newUuid();
  const int64_t t = nowMs();
  const std::string projectId = str(args, "projectId");
  const std::string title = str(args, "title");
  const int64_t seqNo = args.at("seqNo").get<int64_t>();
  const Param outlineP = strOrNull(args, "outline");
  const std::string outline =
      std::holds_alternative<std::string>(outlineP) ? std::get<std::string>(outlineP) : "";
  QN_TRY(run(*app.db,
             "INSERT INTO volumes (id, project_id, title, seq_no, outline, created_at, updated_at) "
             "VALUES (?1,?2,?3,?4,?5,?6,?6)",
             {id, projectId, title, seqNo, outline, t}));
  Json out = Json::object();
  out["id"] = id;
  out["project_id"] = projectId;
  out["title"] = title;
  out["seq_no"] = seqNo;
  out["outline"] = outline;
  out["created_at"] = t;
  out["updated_at"] = t;
  out["revision"] = 0;
  return out;
}

// Same order as updateProject: revision check first, then the write. The title is always replaced,
// while a null outline keeps the stored one through COALESCE.
Result<Json> updateVolume(App& app, const Json& args) {
  const Json& item = args.at("item");
  const std::string id = fields::text(item, "id");
  QN_TRY(checkRevision(*app.db, "volumes", id, baseRevisionOf(args),
                       "卷《" + fields::text(item, "title") + "》"));
  QN_TRY(run(*app.db,
             "UPDATE volumes SET revision=revision+1, title=?2, outline=COALESCE(?3, outline), "
             "updated_at=?4 WHERE id=?1",
             {id, fields::text(item, "title"),
              fields::optText(item, "outline"), nowMs()}));
  return Json(nullptr);
}

// Chapters of the volume are first set to no volume, so they stay in the book, then the volume row
// goes. The two statements run one by one, not in a transaction.
Result<Json> deleteVolume(App& app, const Json& args) {
  const std::string id = str(args, "id");
  QN_TRY(run(*app.db, "UPDATE chapters SET volume_id=NULL WHERE volume_id=?1", {id}));
  QN_TRY(run(*app.db, "DELETE FROM volumes WHERE id=?1", {id}));
  return Json(nullptr);
}

// ---- chapters ----

Result<Json> listChapters(App& app, const Json& args) {
  return queryRows(*app.db, "SELECT * FROM chapters WHERE project_id = ?1 ORDER BY seq_no",
                   {str(args, "projectId")});
}

Result<Json> getChapter(App& app, const Json& args) {
  return queryFirst(*app.db, "SELECT * FROM chapters WHERE id=?1", {str(args, "id")});
}

// A new chapter starts with empty outline, key details and content, `word_count` 0 and status
// 'draft'. `volumeId` is optional and is stored as NULL when absent.
Result<Json> createChapter(App& app, const Json& args) {
  const std::string id = newUuid();
  const int64_t t = nowMs();
  const std::string projectId = str(args, "projectId");
  const std::string title = str(args, "title");
  const int64_t seqNo = args.at("seqNo").get<int64_t>();
  const Param volumeId = strOrNull(args, "volumeId");
  QN_TRY(run(*app.db,
             "INSERT INTO chapters (id, project_id, volume_id, seq_no, title, outline, "
             "key_details, content, word_count, status, created_at, updated_at) "
             "VALUES (?1,?2,?3,?4,?5,'','','',0,'draft',?6,?6)",
             {id, projectId, volumeId, seqNo, title, t}));
  Json out = Json::object();
  out["id"] = id;
  out["project_id"] = projectId;
  out["volume_id"] = paramToJson(volumeId);
  out["seq_no"] = seqNo;
  out["title"] = title;
  out["outline"] = "";
  out["key_details"] = "";
  out["content"] = "";
  out["word_count"] = 0;
  out["status"] = "draft";
  out["created_at"] = t;
  out["updated_at"] = t;
  out["revision"] = 0;
  return out;
}

// A text column of the merge: the incoming value when the key is present (a
// non-string clears it), else the stored value.
std::string mergeText(const Json& in, const Json& stored, const char* key) {
  if (in.contains(key)) return fields::text(in, key);
  return fields::text(stored, key);
}

// Passes the `chapter` object and the optional base revision on. writeChapterMerge rereads the row
// after writing, so the command returns the row as stored.
Result<Json> updateChapter(App& app, const Json& args) {
  return writeChapterMerge(*app.db, args.at("chapter"), baseRevisionOf(args));
}

// ---- snapshots ----

Result<Json> listSnapshots(App& app, const Json& args) {
  return queryRows(*app.db,
                   "SELECT * FROM chapter_snapshots WHERE chapter_id=?1 ORDER BY created_at DESC",
                   {str(args, "chapterId")});
}

// Only project, chapter, label and content are taken from `snap`. The word count is computed from
// the content by insertChapterSnapshot, never read from the input.
Result<Json> createSnapshot(App& app, const Json& args) {
  const Json& snap = args.at("snap");
  return insertChapterSnapshot(*app.db, fields::text(snap, "project_id"),
                               fields::text(snap, "chapter_id"), fields::text(snap, "label"),
                               fields::text(snap, "content"));
}

}  // namespace

// Merges a partial chapter over its stored row and writes every column. A key present in `in`
// wins; an absent key keeps the stored value. An unknown id is refused before anything is written.
Result<Json> writeChapterMerge(Database& db, const Json& in, std::optional<int64_t> baseRevision) {
  const std::string id = fields::text(in, "id");
  QN_ASSIGN_OR_RETURN(Json stored, queryFirst(db, "SELECT * FROM chapters WHERE id=?1", {id}));
  if (stored.is_null()) return err("章节不存在: " + id);
  // A stored row whose `revision` is missing or not an integer counts as revision 0 for the check
  // and the write.
  const int64_t revision =
      stored.contains("revision") && stored["revision"].is_number_integer()
          ? stored["revision"].get<int64_t>()
          : 0;
  // The check runs only when a base is given; without one the write is unconditional. Example:
  // stored revision 4 and base 3 refuses the write, and both numbers appear in the message.
  if (baseRevision && *baseRevision != revision) {
    return err(staleWriteMessage("章节《" + fields::text(stored, "title") + "》", revision,
                                 *baseRevision));
  }

  // A `volume_id` key that is present but null or non-string detaches the chapter from its volume.
  // An absent key keeps the stored volume.
  Param volumeId;
  if (in.contains("volume_id")) {
    volumeId = strOrNull(in, "volume_id");
  } else {
    volumeId = strOrNull(stored, "volume_id");
  }
  // An incoming `seq_no` that is not an int64 (e.g. the string "3") is ignored and the stored
  // number is kept. The number 1 is used only when neither side holds an integer.
  int64_t seqNo = 1;
  if (in.contains("seq_no") && fields::isInt64(in["seq_no"])) {
    seqNo = in["seq_no"].get<int64_t>();
  } else if (stored.contains("seq_no") && stored["seq_no"].is_number_integer()) {
    seqNo = stored["seq_no"].get<int64_t>();
  }
  // Same fallback as `seq_no`: incoming string, else stored string, else 'draft'.
  std::string status = "draft";
  if (in.contains("status") && in["status"].is_string()) {
    status = in["status"].get<std::string>();
  } else if (stored.contains("status") && stored["status"].is_string()) {
    status = stored["status"].get<std::string>();
  }
  std::string title = mergeText(in, stored, "title");
  std::string outline = mergeText(in, stored, "outline");
  std::string keyDetails = mergeText(in, stored, "key_details");
  std::string content = mergeText(in, stored, "content");
  // Only a real change to title, outline, key details or content raises the revision. Moving,
  // renumbering or a status change writes without raising it, so a client holding base 4 can still
  // write after one.
  const bool textChanged = title != fields::text(stored, "title") ||
                           outline != fields::text(stored, "outline") ||
                           keyDetails != fields::text(stored, "key_details") ||
                           content != fields::text(stored, "content");
  // `word_count` is recomputed from the merged content on every write, whether or not the text
  // changed.
  const int64_t words = utf8::nonBlankCount(content);
  QN_TRY(run(db,
             "UPDATE chapters SET volume_id=?2, seq_no=?3, title=?4, outline=?5, key_details=?6, "
             "content=?7, word_count=?8, status=?9, updated_at=?10, revision=?11 WHERE id=?1",
             {id, volumeId, seqNo, std::move(title), std::move(outline), std::move(keyDetails),
              std::move(content), words, status, nowMs(), revision + (textChanged ? 1 : 0)}));
  // The row is re-read so the result carries what was actually stored, including the new
  // `updated_at` and `revision` and any columns not written here.
  return queryFirst(db, "SELECT * FROM chapters WHERE id=?1", {id});
}

// Pruning example: with 31 snapshots at distinct times, the subquery takes the 30 newest and MIN
// gives the 30th newest time. Only the single older one is below it and is deleted. Snapshots that
// share the cutoff time are all kept.
Result<Json> insertChapterSnapshot(Database& db, const std::string& projectId,
                                   const std::string& chapterId, const std::string& label,
                                   const std::string& content) {
  const std::string id = newUuid();
  const int64_t t = nowMs();
  QN_TRY(run(db,
             "INSERT INTO chapter_snapshots (id, project_id, chapter_id, label, content, "
             "word_count, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7)",
             {id, projectId, chapterId, label, content, utf8::nonBlankCount(content), t}));
  // Keep the 30 newest. The snapshot just written never goes, even when a
  // clock set back makes it sort oldest.
  QN_TRY(run(db,
             "DELETE FROM chapter_snapshots WHERE chapter_id=?1 AND id<>?3 AND created_at < ("
             "SELECT MIN(created_at) FROM ("
             "SELECT created_at FROM chapter_snapshots WHERE chapter_id=?1 "
             "ORDER BY created_at DESC LIMIT ?2))",
             {chapterId, kSnapshotsKept, id}));
  // The result carries only id, chapter, label and time, not the content or word count.
  Json out = Json::object();
  out["id"] = id;
  out["chapter_id"] = chapterId;
  out["label"] = label;
  out["created_at"] = t;
  return out;
}

// Each entry pairs a command name with its typed arguments. Arguments marked `true` are the ones
// the handlers read as optional, such as `baseRevision` or `volumeId`.
void registerBookCommands(CommandRegistry& r) {
  using A = ArgType;
  r.add({"list_projects", {}, true, listProjects});
  r.add({"create_project", {{"title", A::String}}, true, createProject});
  r.add({"update_project", {{"project", A::Object}, {"baseRevision", A::Integer, true}}, true,
         updateProject});
  // Projects and chapters are deleted through deleteWithPassages, so their indexed passages are
  // removed in the same transaction.
  r.add({"delete_project", {{"id", A::String}}, true, [](App& a, const Json& j) {
           return deleteWithPassages(a, j, "DELETE FROM projects WHERE id=?1",
                                     deleteProjectPassages);
         }});
  r.add({"list_volumes", {{"projectId", A::String}}, true, listVolumes});
  r.add({"create_volume",
         {{"projectId", A::String}, {"title", A::String}, {"seqNo", A::Integer},
          {"outline", A::String, true}},
         true, createVolume});
  r.add({"update_volume", {{"item", A::Object}, {"baseRevision", A::Integer, true}}, true,
         updateVolume});
  r.add({"delete_volume", {{"id", A::String}}, true, deleteVolume});
  r.add({"list_chapters", {{"projectId", A::String}}, true, listChapters});
  // The chapter-head and book-search commands are registered from their own modules at this point
  // in the list.
  registerChapterHeadCommands(r);
  registerBookSearchCommands(r);
  r.add({"get_chapter", {{"id", A::String}}, true, getChapter});
  r.add({"create_chapter",
         {{"projectId", A::String}, {"title", A::String}, {"seqNo", A::Integer},
          {"volumeId", A::String, true}},
         true, createChapter});
  r.add({"update_chapter", {{"chapter", A::Object}, {"baseRevision", A::Integer, true}}, true,
         updateChapter});
  r.add({"delete_chapter", {{"id", A::String}}, true, [](App& a, const Json& j) {
           return deleteWithPassages(a, j, "DELETE FROM chapters WHERE id=?1",
                                     deleteChapterPassages);
         }});
  r.add({"list_snapshots", {{"chapterId", A::String}}, true, listSnapshots});
  r.add({"create_snapshot", {{"snap", A::Object}}, true, createSnapshot});
  // Snapshots have no indexed passages, so a plain single-statement delete suffices.
  r.add({"delete_snapshot", {{"id", A::String}}, true, [](App& a, const Json& j) {
           return deleteById(a, j, "DELETE FROM chapter_snapshots WHERE id=?1");
         }});
}

}  // namespace qn
