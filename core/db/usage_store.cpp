/*
 * Writes one usage row per model request and reads three views back: per-day sums from usage_days
 * within optional bounds, token totals by model for one book and task kind since a moment, and
 * words written per book and day. Each read is one constant SQL statement run through forEachRow,
 * whose callback turns each result row into a struct in column order. optionalText maps absent
 * filters to SQL NULL, and columnText maps result text columns back to strings.
 */
#include "db/usage_store.h"

namespace qn::store {

namespace {

// Placeholders follow the column list, so insertUsage must pass values in the same order: ?11 is
// estimated as 0 or 1 and ?13 is the outcome.
constexpr const char* kInsertUsage =
    "INSERT INTO usage (at, day, provider_label, model, api, kind, project_id, chapter_id, "
    "input_tokens, output_tokens, estimated, duration_ms, outcome) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";

// Absent bounds are passed as NULL and let through.
constexpr const char* kUsageDays =
    "SELECT day, project_id, kind, model, requests, input_tokens, output_tokens, estimated_requests "
    "FROM usage_days WHERE (?1 IS NULL OR day >= ?1) AND (?2 IS NULL OR day <= ?2) "
    "AND (?3 IS NULL OR project_id = ?3) ORDER BY day, project_id, kind, model";

// at and fromMs are both milliseconds; each model gives one row with its input and output token
// sums.
constexpr const char* kUsageSince =
    "SELECT model, SUM(input_tokens), SUM(output_tokens) FROM usage "
    "WHERE project_id = ?1 AND kind = ?2 AND at >= ?3 GROUP BY model ORDER BY model";

// Adds two sources for each book and day: rows already closed into book_day_words, and, for
// chapters with a baseline in chapter_day_words, the current count (the chapter_words value, else
// qn_count_words on the text) less base_words, floored at 0. With a base of 1000 and a count of
// 1240 a chapter adds 240; with a base of 500 and a count of 430 it adds 0, not -70.
constexpr const char* kBookDayWords =
    "SELECT project_id, day, SUM(words) FROM ("
    "  SELECT project_id, day, words FROM book_day_words WHERE day >= ?1 "
    "    AND (?2 IS NULL OR project_id = ?2) "
    "  UNION ALL "
    "  SELECT c.project_id, d.day, MAX(COALESCE(w.words, qn_count_words(c.content)) - d.base_words, 0) "
    "    FROM chapter_day_words d JOIN chapters c ON c.id = d.chapter_id "
    "    LEFT JOIN chapter_words w ON w.chapter_id = c.id "
    "    WHERE d.day >= ?1 AND (?2 IS NULL OR c.project_id = ?2)"
    ") GROUP BY project_id, day ORDER BY day, project_id";

// An absent value binds as a default Param, which the queries test with IS NULL.
Param optionalText(const std::optional<std::string>& s) { return s ? Param(*s) : Param(); }

// A NULL column yields ""; the length comes from sqlite3_column_bytes, so the text is not cut at
// an embedded zero byte.
std::string columnText(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return p != nullptr ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, i))) : std::string();
}

}  // namespace

Status insertUsage(Database& db, const UsageRow& r) {
  QN_TRY(run(db, kInsertUsage,
             {r.at, r.day, r.providerLabel, r.model, r.api, r.kind, r.projectId, r.chapterId,
              r.inputTokens, r.outputTokens, int64_t{r.estimated ? 1 : 0}, r.durationMs, r.outcome}));
  return okStatus();
}

Result<std::vector<UsageDay>> usageDays(Database& db, const UsageFilter& f) {
  std::vector<UsageDay> out;
  // Binding order follows the query, with fromDay as ?1, toDay as ?2 and projectId as ?3, unlike
  // the order of the filter's fields.
  QN_TRY(forEachRow(db, kUsageDays, {optionalText(f.fromDay), optionalText(f.toDay), optionalText(f.projectId)},
                    [&](sqlite3_stmt* st) {
                      out.push_back(UsageDay{columnText(st, 0), columnText(st, 1), columnText(st, 2),
                                             columnText(st, 3), sqlite3_column_int64(st, 4),
                                             sqlite3_column_int64(st, 5), sqlite3_column_int64(st, 6),
                                             sqlite3_column_int64(st, 7)});
                    }));
  return out;
}

Result<std::vector<ModelTokens>> usageSince(Database& db, const std::string& projectId,
                                            const std::string& kind, int64_t fromMs) {
  std::vector<ModelTokens> out;
  QN_TRY(forEachRow(db, kUsageSince, {projectId, kind, fromMs}, [&](sqlite3_stmt* st) {
    out.push_back(ModelTokens{columnText(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2)});
  }));
  return out;
}

Result<std::vector<BookDayWords>> bookDayWords(Database& db, const std::optional<std::string>& projectId,
                                               const std::string& fromDay) {
  std::vector<BookDayWords> out;
  // fromDay binds ?1 and the optional book binds ?2; without a book, rows for every project are
  // returned.
  QN_TRY(forEachRow(db, kBookDayWords, {fromDay, optionalText(projectId)}, [&](sqlite3_stmt* st) {
    out.push_back(BookDayWords{columnText(st, 0), columnText(st, 1), sqlite3_column_int64(st, 2)});
  }));
  return out;
}

}  // namespace qn::store
