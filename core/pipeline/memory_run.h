// The memory build's stored run: what it keeps under the settings key
// "memory_build.<projectId>" between chapters and across restarts, with one
// reader and one writer of its on-disk form (JSON; these field names are
// written to disk):
//   {projectId, chapterIds: [id…] (the run's order), next (index of the
//    first chapter not done), segmentFrom (index where the current pass
//    began: 0, or where retried chapters were appended), markFinal,
//    status: "running" | "paused" | "done" | "cancelled",
//    failed: [{chapterId, title, seqNo, error}], built, proposals,
//    chapterMs: {sum, count} (wall time of the chapters built, for the time
//    left), startedAt, updatedAt, pauseReason?}
//
// The text may have been written by an older build (fields missing) or
// edited by hand (fields of the wrong type): the reader never throws. A
// field missing or of the wrong type reads as its default, counts are
// brought into range (0 ≤ segmentFrom ≤ next ≤ the number of chapters),
// and only a run whose chapter list cannot be followed gives an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace qn::pipeline {

struct MemoryRunFailure {
  std::string chapterId;
  std::string title;
  std::optional<int64_t> seqNo;  // null when the chapter could not be read
  std::string error;
};

struct MemoryRun {
  std::string projectId;
  std::vector<std::string> chapterIds;
  int64_t next = 0;
  int64_t segmentFrom = 0;
  bool markFinal = false;
  std::string status = "running";
  std::vector<MemoryRunFailure> failed;
  int64_t built = 0;
  int64_t proposals = 0;
  double chapterMsSum = 0;
  int64_t chapterMsCount = 0;
  std::optional<int64_t> startedAt;  // absent in runs stored by older builds
  int64_t updatedAt = 0;
  std::optional<std::string> pauseReason;

  int64_t size() const { return static_cast<int64_t>(chapterIds.size()); }
  bool finished() const { return next >= size(); }
};

// The run in a stored text: none for an empty text, and none for a text
// that is no run at all (not JSON, not an object, or without a chapter
// list), as nothing of the book depends on it; an error in the system's
// words when the chapter list holds something other than chapter ids.
Result<std::optional<MemoryRun>> readMemoryRun(std::string_view stored);

// The stored text of a run (what readMemoryRun reads back unchanged).
std::string writeMemoryRun(const MemoryRun& run);

// The run as the page sees it: the stored fields without the chapter list.
Json memoryRunJson(const MemoryRun& run);

Json failuresJson(const std::vector<MemoryRunFailure>& failed);

}  // namespace qn::pipeline
