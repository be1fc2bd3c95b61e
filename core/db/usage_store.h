// The model usage record and the writing-day history: typed reads and writes
// on a connection whose DbLock the caller holds.
//
// `usage` gets one row per model request; `usage_days` is its per-day sum,
// kept by a trigger (db/migrations.cpp). Reads for statistics and limits go
// to `usage_days` only, except the spend of one memory-build run, which
// reads the run's own rows through idx_usage_run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/database.h"

namespace qn::store {

// One model request as it ended. These strings are written to disk.
struct UsageRow {
  int64_t at = 0;            // when the request ended, ms
  std::string day;           // local calendar day of `at`, "YYYY-MM-DD"
  std::string providerLabel;
  std::string model;
  std::string api;           // "chat" or "embeddings"
  std::string kind;          // task kind: "generation", "check", "memory_build", …
  std::string projectId;     // "" when the request served no book
  std::string chapterId;     // "" when it served no chapter
  int64_t inputTokens = 0;
  int64_t outputTokens = 0;
  bool estimated = false;    // counts by the text measures, not the service's
  int64_t durationMs = 0;
  std::string outcome;       // "done", "failed" or "cancelled"
};

Status insertUsage(Database& db, const UsageRow& row);

// One row of usage_days.
struct UsageDay {
  std::string day;
  std::string projectId;
  std::string kind;
  std::string model;
  int64_t requests = 0;
  int64_t inputTokens = 0;
  int64_t outputTokens = 0;
  int64_t estimatedRequests = 0;
};

struct UsageFilter {
  std::optional<std::string> projectId = {};
  std::optional<std::string> fromDay = {};  // inclusive
  std::optional<std::string> toDay = {};    // inclusive
};

// The per-day sums in the filter, ordered by day, book, kind and model.
Result<std::vector<UsageDay>> usageDays(Database& db, const UsageFilter& filter);

// Tokens by model of one book's requests of one kind since `fromMs`.
struct ModelTokens {
  std::string model;
  int64_t inputTokens = 0;
  int64_t outputTokens = 0;
};
Result<std::vector<ModelTokens>> usageSince(Database& db, const std::string& projectId,
                                            const std::string& kind, int64_t fromMs);

// Words written per book and day from `fromDay` on (inclusive): the days
// closed into book_day_words plus those whose baselines still stand. Ordered
// by day, then book.
struct BookDayWords {
  std::string projectId;
  std::string day;
  int64_t words = 0;
};
Result<std::vector<BookDayWords>> bookDayWords(Database& db, const std::optional<std::string>& projectId,
                                               const std::string& fromDay);

}  // namespace qn::store
