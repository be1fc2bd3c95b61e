/*
 * Typed reads and writes for projects, volumes, chapters, snapshots, chapter heads, import and
 * export. Each function runs its SQL and returns records rather than JSON. Chapter edits go
 * through patchChapter: it checks the optimistic revision, merges only the fields given, raises
 * the revision only on text changes, and touches the book's `updated_at`. appendImport appends a
 * whole batch inside one immediate transaction, numbering after the book's existing volumes and
 * chapters. The `qn` functions at the end adapt JSON callers onto patchChapter and insertSnapshot.
 */
#include "db/book_store.h"

#include "common/ids.h"
#include "common/utf8.h"
#include "db/columns.h"
#include "db/record_json.h"
#include "db/record_rows.h"
#include "db/book_scope.h"
#include "db/revisions.h"
#include "db/transaction.h"

namespace qn::store {

namespace {

constexpr int64_t kSnapshotsKept = 30;

// An absent optional text becomes an empty Param, which is written as NULL.
Param orNull(const OptText& v) { return v ? Param(*v) : Param(); }

// Builds "SELECT <columns> FROM <rest>". Callers keep the result in a function-local static, so
// each statement string is built once.
std::string select(const char* columns, const char* rest) {
  return std::string("SELECT ") + columns + " FROM " + rest;
}

}  // namespace

// ---- projects ----

Result<std::vector<Project>> listProjects(Database& db) {
  // `rowid` breaks ties between projects created in the same millisecond, so the order stays
  // stable between calls.
  static const std::string sql =
      select(rows::kProjectColumns, "projects ORDER BY created_at DESC, rowid");
  return rows::all<Project>(db, sql);
}

Result<std::optional<Project>> getProject(Database& db, const std::string& id) {
  static const std::string sql = select(rows::kProjectColumns, "projects WHERE id = ?1");
  return rows::first<Project>(db, sql, {id});
}

// The returned Project is built locally. Fields not set here, such as the revision, keep the
// Project type's defaults.
Result<Project> createProject(Database& db, const std::string& title) {
  Project p;
  p.id = newUuid();
  p.title = title;
  p.createdAt = p.updatedAt = nowMs();
  QN_TRY(run(db,
             "INSERT INTO projects (id, title, target_platform_notes, created_at, updated_at) "
             "VALUES (?1,?2,NULL,?3,?3)",
             {p.id, p.title, p.createdAt}));
  return p;
}

// Same write as the JSON command: revision check, then an update that raises the revision. A null
// book outline keeps the stored one, while platform notes are always replaced.
Status updateProject(Database& db, const ProjectEdit& e, std::optional<int64_t> base) {
  QN_TRY(checkRevision(db, "projects", e.id, base, "本书的书名或全书大纲"));
  QN_TRY(run(db,
             "UPDATE projects SET revision=revision+1, title=?2, target_platform_notes=?3, "
             "book_outline=COALESCE(?4, book_outline), updated_at=?5 WHERE id=?1",
             {e.id, e.title, orNull(e.targetPlatformNotes), orNull(e.bookOutline), nowMs()}));
  return okStatus();
}

Status deleteProject(Database& db, const std::string& id) {
  QN_TRY(run(db, "DELETE FROM projects WHERE id=?1", {id}));
  return okStatus();
}

// ---- volumes ----

Result<std::vector<Volume>> listVolumes(Database& db, const std::string& projectId) {
  // `id` orders volumes that share a `seq_no`. Chapters use the same tie-break.
  static const std::string sql =
      select(rows::kVolumeColumns, "volumes WHERE project_id = ?1 ORDER BY seq_no, id");
  return rows::all<Volume>(db, sql, {projectId});
}

Result<Volume> createVolume(Database& db, const std::string& projectId, const std::string& title,
                            int64_t seqNo, const std::string& outline) {
  Volume v;
  v.id = newUuid();
  v.projectId = projectId;
  v.title = title;
  v.seqNo = seqNo;
  v.outline = outline;
  v.createdAt = v.updatedAt = nowMs();
  QN_TRY(run(db,
             "INSERT INTO volumes (id, project_id, title, seq_no, outline, created_at, updated_at) "
             "VALUES (?1,?2,?3,?4,?5,?6,?6)",
             {v.id, v.projectId, v.title, v.seqNo, v.outline, v.createdAt}));
  return v;
}

Status updateVolume(Database& db, const VolumeEdit& e, std::optional<int64_t> base) {
  QN_TRY(checkRevision(db, "volumes", e.id, base, "卷《" + e.title + "》"));
  QN_TRY(run(db,
             "UPDATE volumes SET revision=revision+1, title=?2, outline=COALESCE(?3, outline), "
             "updated_at=?4 WHERE id=?1",
             {e.id, e.title, orNull(e.outline), nowMs()}));
  return okStatus();
}

Status deleteVolume(Database& db, const std::string& id) {
  QN_TRY(run(db, "UPDATE chapters SET volume_id=NULL WHERE volume_id=?1", {id}));
  QN_TRY(run(db, "DELETE FROM volumes WHERE id=?1", {id}));
  return okStatus();
}

// ---- chapters ----

Result<std::vector<Chapter>> listChapters(Database& db, const std::string& projectId) {
  static const std::string sql =
      select(rows::kChapterColumns, "chapters WHERE project_id = ?1 ORDER BY seq_no, id");
  return rows::all<Chapter>(db, sql, {projectId});
}

Result<std::optional<Chapter>> getChapter(Database& db, const std::string& id) {
  static const std::string sql = select(rows::kChapterColumns, "chapters WHERE id=?1");
  return rows::first<Chapter>(db, sql, {id});
}

// Turns a missing chapter into a not-found error, so callers can rely on holding a row.
Result<Chapter> requireChapter(Database& db, const std::string& id) {
  QN_ASSIGN_OR_RETURN(std::optional<Chapter> c, getChapter(db, id));
  if (!c) return notFoundError("章节不存在: " + id);
  return std::move(*c);
}

// The book must exist and a given volume must belong to it before the INSERT runs. A volume id
// found in no book passes the check.
Result<Chapter> createChapter(Database& db, const std::string& projectId, const std::string& title,
                              int64_t seqNo, const OptText& volumeId) {
  Chapter c;
  c.id = newUuid();
  c.projectId = projectId;
  c.volumeId = volumeId;
  c.seqNo = seqNo;
  c.title = title;
  c.createdAt = c.updatedAt = nowMs();
  QN_TRY(requireBook(db, projectId));
  if (volumeId) QN_TRY(requireSameBook(db, "volumes", *volumeId, projectId, "卷"));
  QN_TRY(run(db,
             "INSERT INTO chapters (id, project_id, volume_id, seq_no, title, outline, "
             "key_details, content, word_count, status, created_at, updated_at) "
             "VALUES (?1,?2,?3,?4,?5,'','','',0,'draft',?6,?6)",
             {c.id, c.projectId, orNull(c.volumeId), c.seqNo, c.title, c.createdAt}));
  return c;
}

// The patch is taken by value so its strings can be moved into the row. Fields absent from the
// patch keep their stored values.
Result<Chapter> patchChapter(Database& db, ChapterPatch p, std::optional<int64_t> base) {
  QN_ASSIGN_OR_RETURN(Chapter c, requireChapter(db, p.id));
  if (base && *base != c.revision) {
    return conflictError(staleWriteMessage("章节《" + c.title + "》", c.revision, *base));
  }
  bool textChanged = false;
  // A chapter's text can run to hundreds of KB: it is moved, never copied,
  // from the patch into the row and on into the statement.
  auto take = [&](std::optional<std::string>& in, std::string& stored) {
    if (!in || *in == stored) return;
    stored = std::move(*in);
    textChanged = true;
  };
  take(p.title, c.title);
  take(p.outline, c.outline);
  take(p.keyDetails, c.keyDetails);
  take(p.content, c.content);
  // `volumeId` is optional twice. Outer empty keeps the volume; inner empty detaches the chapter
  // and needs no check; a set id must belong to the chapter's own book.
  if (p.volumeId && *p.volumeId) QN_TRY(requireSameBook(db, "volumes", **p.volumeId, c.projectId, "卷"));
  if (p.volumeId) c.volumeId = *p.volumeId;
  if (p.seqNo) c.seqNo = *p.seqNo;
  if (p.status) c.status = *p.status;
  // The word count is recomputed from the final content every time, even when only the status
  // changed.
  c.wordCount = utf8::nonBlankCount(c.content);
  if (textChanged) ++c.revision;
  c.updatedAt = nowMs();
  // The content is moved into the parameters rather than copied.
  Params params{c.id,        orNull(c.volumeId), c.seqNo,     c.title,
                c.outline,   c.keyDetails,       std::move(c.content), c.wordCount,
                c.status,    c.updatedAt,        c.revision};
  const auto written = run(db,
                           "UPDATE chapters SET volume_id=?2, seq_no=?3, title=?4, outline=?5, "
                           "key_details=?6, content=?7, word_count=?8, status=?9, updated_at=?10, "
                           "revision=?11 WHERE id=?1",
                           params);
  // The content is taken back from parameter 6 before the result is checked, so `c` holds its text
  // again when it is returned.
  c.content = std::move(std::get<std::string>(params[6]));
  QN_TRY(written);
  // The book was written to: its card on the bookshelf says when. A failure
  // here loses nothing (the chapter is stored) and is not the write's.
  if (textChanged) {
    // The book's `updated_at` moves only on a text change, and uses the chapter's own timestamp.
    if (auto touched = run(db, "UPDATE projects SET updated_at=?2 WHERE id=?1", {c.projectId, c.updatedAt}); !touched.ok()) {
    }
  }
  // The row as now stored: every column was just written from `c` (text
  // read back replaces invalid bytes, so the written fields do too).
  for (std::string* f : {&c.title, &c.outline, &c.keyDetails, &c.content, &c.status}) {
    if (!utf8::isValid(*f)) *f = utf8::sanitize(*f);
  }
  if (c.volumeId && !utf8::isValid(*c.volumeId)) c.volumeId = utf8::sanitize(*c.volumeId);
  return c;
}

Status deleteChapter(Database& db, const std::string& id) {
  QN_TRY(run(db, "DELETE FROM chapters WHERE id=?1", {id}));
  return okStatus();
}

// ---- snapshots ----

Result<std::vector<Snapshot>> listSnapshots(Database& db, const std::string& chapterId) {
  // Snapshots are listed newest first; `rowid` orders those with equal times.
  static const std::string sql = select(
      rows::kSnapshotColumns,
      "chapter_snapshots WHERE chapter_id=?1 ORDER BY created_at DESC, rowid");
  return rows::all<Snapshot>(db, sql, {chapterId});
}

// Pruning example: with 31 snapshots at distinct times, the 30th newest time is the cutoff and
// only the one older snapshot is deleted. Snapshots that share the cutoff time all stay.
Result<Snapshot> insertSnapshot(Database& db, const std::string& projectId,
                                const std::string& chapterId, const std::string& label,
                                const std::string& content) {
  Snapshot s;
  s.id = newUuid();
  s.projectId = projectId;
  s.chapterId = chapterId;
  s.label = label;
  s.content = content;
  s.wordCount = utf8::nonBlankCount(content);
  s.createdAt = nowMs();
  QN_TRY(run(db,
             "INSERT INTO chapter_snapshots (id, project_id, chapter_id, label, content, "
             "word_count, created_at) VALUES (?1,?2,?3,?4,?5,?6,?7)",
             {s.id, s.projectId, s.chapterId, s.label, s.content, s.wordCount, s.createdAt}));
  // Keep the 30 newest. The snapshot just written never goes, even when a
  // clock set back makes it sort oldest.
  QN_TRY(run(db,
             "DELETE FROM chapter_snapshots WHERE chapter_id=?1 AND id<>?3 AND created_at < ("
             "SELECT MIN(created_at) FROM ("
             "SELECT created_at FROM chapter_snapshots WHERE chapter_id=?1 "
             "ORDER BY created_at DESC LIMIT ?2))",
             {chapterId, kSnapshotsKept, s.id}));
  return s;
}

Status deleteSnapshot(Database& db, const std::string& id) {
  QN_TRY(run(db, "DELETE FROM chapter_snapshots WHERE id=?1", {id}));
  return okStatus();
}

// ---- chapter heads ----

Result<std::vector<ChapterHead>> listChapterHeads(Database& db, const std::string& projectId) {
  // Served by idx_chapter_list: neither the text nor the outline fields.
  constexpr const char* kSql =
      "SELECT c.id, c.project_id, c.volume_id, c.seq_no, c.title, c.word_count, c.status, "
      "c.created_at, c.updated_at, w.words FROM chapters c "
      "LEFT JOIN chapter_words w ON w.chapter_id = c.id "
      "WHERE c.project_id = ?1 ORDER BY c.seq_no, c.id";
  // `Cols` reads columns in order, so the assignments must follow the SELECT list. `words` comes
  // from the LEFT JOIN and is empty when `chapter_words` has no row for the chapter.
  std::vector<ChapterHead> out;
  QN_TRY(forEachRow(db, kSql, {projectId}, [&](sqlite3_stmt* st) {
    ChapterHead& h = out.emplace_back();
    rows::Cols c(st);
    h.id = c.text();
    h.projectId = c.text();
    h.volumeId = c.optText();
    h.seqNo = c.integer();
    h.title = c.text();
    h.wordCount = c.integer();
    h.status = c.text();
    h.createdAt = c.integer();
    h.updatedAt = c.integer();
    h.words = c.optInteger();
  }));
  return out;
}

// No row gives an empty optional, and a NULL content gives an empty string. Copying with the
// explicit byte length keeps every stored byte.
Result<OptText> chapterContent(Database& db, const std::string& id) {
  OptText out;
  // As stored, byte for byte: the count is of the text the trigger keys on.
  QN_TRY(forEachRow(db, "SELECT content FROM chapters WHERE id = ?1", {id}, [&](sqlite3_stmt* st) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    out = p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, 0))) : std::string();
  }));
  return out;
}

// Every count is upserted in one deferred transaction. When an id appears twice in `counts`, the
// later pair wins through INSERT OR REPLACE.
Status keepChapterWords(Database& db, const std::vector<std::pair<std::string, int64_t>>& counts) {
  return inTransaction(db, Transaction::Mode::Deferred, [&]() -> Status {
    for (const auto& [id, words] : counts) {
      QN_TRY(run(db, "INSERT OR REPLACE INTO chapter_words (chapter_id, words) VALUES (?1, ?2)", {id, words}));
    }
    return okStatus();
  });
}

Result<std::vector<ChapterOutline>> listChapterOutlines(Database& db, const std::string& projectId,
                                                        const std::vector<std::string>& ids) {
  // The ids travel as one JSON array bound to ?2 and are expanded by `json_each`. DISTINCT keeps a
  // repeated id to one row, and ids from another book are dropped. Results follow `seq_no`, not
  // the input order: ["b","a","b"] gives at most two rows.
  constexpr const char* kSql =
      "SELECT c.id, c.outline, c.key_details FROM (SELECT DISTINCT value AS id FROM json_each(?2)) AS j "
      "CROSS JOIN chapters AS c ON c.id = j.id WHERE c.project_id = ?1 ORDER BY c.seq_no, c.id";
  std::vector<ChapterOutline> out;
  QN_TRY(forEachRow(db, kSql, {projectId, Json(ids).dump()}, [&](sqlite3_stmt* st) {
    ChapterOutline& o = out.emplace_back();
    rows::Cols c(st);
    o.id = c.text();
    o.outline = c.optText();
    o.keyDetails = c.optText();
  }));
  return out;
}

// ---- import ----

Result<ImportedBook> appendImport(Database& db, const ImportBatch& batch) {
  // The batch goes into an existing book, or a new one when `projectId` is empty. Example: a book
  // whose chapters reach seq 12 and volumes seq 2 gets new volumes 3, 4, … and chapters 13, 14, ….
  return inTransaction(db, Transaction::Mode::Immediate, [&]() -> Result<ImportedBook> {
    const int64_t t = nowMs();
    ImportedBook out;
    out.projectId = batch.projectId;
    if (!out.projectId.empty()) {
      QN_ASSIGN_OR_RETURN(std::optional<Project> p, getProject(db, out.projectId));
      if (!p) return notFoundError("项目不存在: " + out.projectId);
      out.title = p->title;
    } else {
      out.projectId = newUuid();
      out.title = batch.newBookTitle;
      QN_TRY(run(db,
                 "INSERT INTO projects (id, title, target_platform_notes, created_at, updated_at) "
                 "VALUES (?1,?2,NULL,?3,?3)",
                 {out.projectId, out.title, t}));
    }
    // COALESCE gives 0 for a book with no chapters or volumes, so numbering starts at 1.
    QN_ASSIGN_OR_RETURN(Param maxSeq,
                        queryScalar(db, "SELECT COALESCE(MAX(seq_no), 0) FROM chapters WHERE project_id=?1",
                                    {out.projectId}));
    QN_ASSIGN_OR_RETURN(Param maxVol,
                        queryScalar(db, "SELECT COALESCE(MAX(seq_no), 0) FROM volumes WHERE project_id=?1",
                                    {out.projectId}));
    out.firstSeqNo = std::get<int64_t>(maxSeq) + 1;
    int64_t volSeq = std::get<int64_t>(maxVol);

    std::vector<std::string> volumeIds;
    for (const auto& title : batch.volumeTitles) {
      volumeIds.push_back(newUuid());
      QN_TRY(run(db,
                 "INSERT INTO volumes (id, project_id, title, seq_no, outline, created_at, updated_at) "
                 "VALUES (?1,?2,?3,?4,'',?5,?5)",
                 {volumeIds.back(), out.projectId, title, ++volSeq, t}));
    }
    int64_t seq = out.firstSeqNo;
    for (const auto& c : batch.chapters) {
      // `c.volume` indexes the batch's volume titles, and a negative index means no volume. An
      // index past the end returns an error from inside the transaction.
      if (c.volume >= static_cast<int64_t>(volumeIds.size())) return err("导入计划有误：章节所属的卷不存在");
      const Param volumeId = c.volume < 0 ? Param{} : Param{volumeIds[static_cast<size_t>(c.volume)]};
      QN_TRY(run(db,
                 "INSERT INTO chapters (id, project_id, volume_id, seq_no, title, outline, key_details, "
                 "content, word_count, status, created_at, updated_at) "
                 "VALUES (?1,?2,?3,?4,?5,'','',?6,?7,'draft',?8,?8)",
                 {newUuid(), out.projectId, volumeId, seq++, c.title, c.content,
                  utf8::nonBlankCount(c.content), t}));
    }
    // The book's `updated_at` takes the import time, also when the book already existed.
    QN_TRY(run(db, "UPDATE projects SET updated_at=?2 WHERE id=?1", {out.projectId, t}));
    return out;
  });
}

// ---- export ----

Result<std::vector<ExportRow>> listExportRows(Database& db, const std::string& projectId) {
  // The LEFT JOIN keeps chapters that have no volume, with their volume id and title empty.
  constexpr const char* kSql =
      "SELECT c.seq_no, c.title, c.content, c.status, c.volume_id, v.title, v.seq_no FROM chapters c "
      "LEFT JOIN volumes v ON v.id = c.volume_id WHERE c.project_id=?1 ORDER BY c.seq_no, c.id";
  std::vector<ExportRow> out;
  QN_TRY(forEachRow(db, kSql, {projectId}, [&](sqlite3_stmt* st) {
    ExportRow& r = out.emplace_back();
    rows::Cols col(st);
    r.seqNo = col.integer();
    r.title = col.text();
    r.content = col.text();
    r.status = col.text();
    r.volumeId = col.optText();
    r.volumeTitle = col.optText();
    r.volumeSeqNo = col.integer();
  }));
  return out;
}

}  // namespace qn::store

namespace qn {

// Converts the JSON chapter into a typed patch, applies it through patchChapter and returns the
// stored chapter as JSON.
Result<Json> writeChapterMerge(Database& db, const Json& in, std::optional<int64_t> baseRevision) {
  QN_ASSIGN_OR_RETURN(Chapter c, store::patchChapter(db, chapterPatchFromJson(in), baseRevision));
  return toJson(std::move(c));
}

// Returns only id, chapter, label and time of the new snapshot, not its content.
Result<Json> insertChapterSnapshot(Database& db, const std::string& projectId,
                                   const std::string& chapterId, const std::string& label,
                                   const std::string& content) {
  QN_ASSIGN_OR_RETURN(Snapshot s, store::insertSnapshot(db, projectId, chapterId, label, content));
  return Json{{"id", s.id}, {"chapter_id", s.chapterId}, {"label", s.label}, {"created_at", s.createdAt}};
}

}  // namespace qn
