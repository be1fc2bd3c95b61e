// Books, volumes, chapters and chapter snapshots: the typed reads and
// writes. Every function runs on a connection whose DbLock the caller
// holds (a command handler, or a task that took the lock); none takes the
// lock itself, so a caller can combine them in one Transaction.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "db/database.h"
#include "db/records.h"

namespace qn::store {

// ---- projects ----

Result<std::vector<Project>> listProjects(Database& db);  // newest first
Result<std::optional<Project>> getProject(Database& db, const std::string& id);
Result<Project> createProject(Database& db, const std::string& title);

struct ProjectEdit {
  std::string id;
  std::string title;
  OptText targetPlatformNotes;
  OptText bookOutline;  // nothing keeps the stored outline
};
// Refused when `base` is given and the stored revision differs.
Status updateProject(Database& db, const ProjectEdit& edit, std::optional<int64_t> base);
Status deleteProject(Database& db, const std::string& id);

// ---- volumes ----

Result<std::vector<Volume>> listVolumes(Database& db, const std::string& projectId);
Result<Volume> createVolume(Database& db, const std::string& projectId, const std::string& title,
                            int64_t seqNo, const std::string& outline);

struct VolumeEdit {
  std::string id;
  std::string title;
  OptText outline;  // nothing keeps the stored outline
};
Status updateVolume(Database& db, const VolumeEdit& edit, std::optional<int64_t> base);
// Its chapters stay, outside any volume.
Status deleteVolume(Database& db, const std::string& id);

// ---- chapters ----

Result<std::vector<Chapter>> listChapters(Database& db, const std::string& projectId);
Result<std::optional<Chapter>> getChapter(Database& db, const std::string& id);
// The chapter, or "章节不存在: <id>".
Result<Chapter> requireChapter(Database& db, const std::string& id);
Result<Chapter> createChapter(Database& db, const std::string& projectId, const std::string& title,
                              int64_t seqNo, const OptText& volumeId);

// Writes the patch over the stored chapter and keeps word_count; the
// revision rises only when title, outline, key details or text change.
// Refused when `base` is given and differs. The stored chapter after it.
Result<Chapter> patchChapter(Database& db, ChapterPatch patch, std::optional<int64_t> base);
Status deleteChapter(Database& db, const std::string& id);

// ---- chapter heads (the chapter list without text or outline fields) ----

struct ChapterHead {
  std::string id;
  std::string projectId;
  OptText volumeId;
  int64_t seqNo = 0;
  std::string title;
  int64_t wordCount = 0;
  std::string status;
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
  std::optional<int64_t> words;  // the kept "N 字" count; nothing when none is kept for the present text
};
// The book's heads in seq_no order, read through idx_chapter_list and the
// kept counts alone.
Result<std::vector<ChapterHead>> listChapterHeads(Database& db, const std::string& projectId);
// A chapter's text; nothing when the chapter is gone.
Result<OptText> chapterContent(Database& db, const std::string& id);
// Keeps counts for the present texts, all in one write.
Status keepChapterWords(Database& db, const std::vector<std::pair<std::string, int64_t>>& counts);

struct ChapterOutline {
  std::string id;
  OptText outline;
  OptText keyDetails;
};
// The outline fields of the named chapters of the book (each looked up by
// key; ids of other books or of none are left out), in seq_no order.
Result<std::vector<ChapterOutline>> listChapterOutlines(Database& db, const std::string& projectId,
                                                        const std::vector<std::string>& ids);

// ---- snapshots ----

Result<std::vector<Snapshot>> listSnapshots(Database& db, const std::string& chapterId);
// Saves a snapshot and prunes the chapter's history to the 30 newest (the
// new one always stays).
Result<Snapshot> insertSnapshot(Database& db, const std::string& projectId,
                                const std::string& chapterId, const std::string& label,
                                const std::string& content);
Status deleteSnapshot(Database& db, const std::string& id);

// ---- import ----

// The text an import writes: volumes and chapters appended after the
// book's last ones, in the plan's order.
struct ImportedChapter {
  std::string title;
  std::string content;
  int64_t volume = -1;  // index into ImportBatch::volumeTitles; -1: in no volume
};
struct ImportBatch {
  std::string projectId;  // empty: a new book titled `newBookTitle`
  std::string newBookTitle;
  std::vector<std::string> volumeTitles;
  std::vector<ImportedChapter> chapters;
};
struct ImportedBook {
  std::string projectId;
  std::string title;
  int64_t firstSeqNo = 0;  // of the first chapter written
};
// Writes the batch in one transaction (nothing of it stays when any part
// fails); "项目不存在: <id>" when the named book is gone.
Result<ImportedBook> appendImport(Database& db, const ImportBatch& batch);

// ---- export ----

// A chapter as the export reads it, with its volume's title and number
// when it sits in a volume that still exists.
struct ExportRow {
  int64_t seqNo = 0;
  std::string title;
  std::string content;
  std::string status;
  OptText volumeId;
  OptText volumeTitle;  // empty when the volume is gone or there is none
  int64_t volumeSeqNo = 0;
};
// Every chapter of the book in seq_no order.
Result<std::vector<ExportRow>> listExportRows(Database& db, const std::string& projectId);

}  // namespace qn::store
