// Books, volumes, chapters and chapter snapshots: the typed reads and
// writes. Every function runs on a connection whose DbLock the caller
// holds (a command handler, or a task that took the lock); none takes the
// lock itself, so a caller can combine them in one Transaction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/database.h"
#include "db/records.h"

namespace qn::store {

// ---- projects ----

Result<std::vector<Project>> listProjects(Database& db);  // newest first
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

// ---- snapshots ----

Result<std::vector<Snapshot>> listSnapshots(Database& db, const std::string& chapterId);
// Saves a snapshot and prunes the chapter's history to the 30 newest (the
// new one always stays).
Result<Snapshot> insertSnapshot(Database& db, const std::string& projectId,
                                const std::string& chapterId, const std::string& label,
                                const std::string& content);
Status deleteSnapshot(Database& db, const std::string& id);

}  // namespace qn::store
