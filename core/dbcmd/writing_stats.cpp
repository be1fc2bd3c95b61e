// The author's writing days: words written per book and local calendar day,
// the daily goal and the current streak.
//
// The words of a day are those the day-baseline triggers record
// (db/migrations.cpp): growth of each changed chapter over its count before
// the day's first change, never below zero; imported text is never a change.
// The goal lives in the settings key `daily_word_goal` (decimal words; absent
// or 0: none). The streak counts the days, ending today, on which the words
// of the books asked about reached the goal (with no goal: any words at
// all); a today still short of it does not break the streak — the day is
// not over — so the count then ends yesterday.
#include <cstdio>
#include <map>

#include "common/clock.h"
#include "common/ids.h"
#include "db/settings_store.h"
#include "db/usage_store.h"
#include "kernel/commands.h"

namespace qn {

namespace {

constexpr const char* kGoalKey = "daily_word_goal";
// How far back the streak is looked for.
constexpr int64_t kStreakHorizonDays = 3660;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::string civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  const int64_t y = yoe + era * 400 + (m <= 2);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(y), static_cast<int>(m), static_cast<int>(d));
  return buf;
}

int64_t dayNumber(const std::string& day) {
  int y = 1970, m = 1, d = 1;
  std::sscanf(day.c_str(), "%d-%d-%d", &y, &m, &d);
  return daysFromCivil(y, m, d);
}

Result<int64_t> readGoal(Database& db) {
  QN_ASSIGN_OR_RETURN(std::optional<std::string> raw, store::kvGet(db, kGoalKey));
  if (!raw) return int64_t{0};
  try {
    return std::max<int64_t>(0, std::stoll(*raw));
  } catch (const std::exception&) {
    return int64_t{0};
  }
}

// {projectId?, days?}: `days` (default 30, at most 3660) days ending today.
Result<Json> writingStats(App& app, const Json& args) {
  Database& db = *app.db;
  std::optional<std::string> projectId;
  if (auto p = args.find("projectId"); p != args.end() && p->is_string()) projectId = p->get<std::string>();
  int64_t span = 30;
  if (auto d = args.find("days"); d != args.end() && d->is_number_integer()) span = d->get<int64_t>();
  if (span < 1 || span > kStreakHorizonDays) return invalidArgumentError("writing_stats: days 应在 1 到 3660 之间");

  const std::string today = localDay(nowMs());
  const int64_t todayNo = dayNumber(today);
  QN_ASSIGN_OR_RETURN(int64_t goal, readGoal(db));
  QN_ASSIGN_OR_RETURN(auto rows, store::bookDayWords(db, projectId, civilFromDays(todayNo - kStreakHorizonDays)));

  std::map<int64_t, int64_t> perDay;  // day number → words of the books asked about
  Json byBook = Json::array();
  const int64_t firstShown = todayNo - span + 1;
  for (const auto& r : rows) {
    const int64_t n = dayNumber(r.day);
    perDay[n] += r.words;
    if (n >= firstShown) byBook.push_back(Json{{"day", r.day}, {"projectId", r.projectId}, {"words", r.words}});
  }
  Json days = Json::array();
  for (int64_t n = firstShown; n <= todayNo; ++n) {
    auto it = perDay.find(n);
    days.push_back(Json{{"day", civilFromDays(n)}, {"words", it == perDay.end() ? 0 : it->second}});
  }
  const int64_t bar = std::max<int64_t>(goal, 1);
  auto met = [&](int64_t n) {
    auto it = perDay.find(n);
    return it != perDay.end() && it->second >= bar;
  };
  int64_t streak = 0;
  for (int64_t n = met(todayNo) ? todayNo : todayNo - 1; met(n); --n) ++streak;
  const int64_t todayWords = perDay.count(todayNo) ? perDay[todayNo] : 0;
  return Json{{"goal", goal > 0 ? Json(goal) : Json(nullptr)},
              {"today", Json{{"day", today}, {"words", todayWords}}},
              {"streak", streak},
              {"days", std::move(days)},
              {"byBook", std::move(byBook)}};
}

Result<Json> setDailyGoal(App& app, const Json& args) {
  const Json& w = args.at("words");
  if (!w.is_number_integer() || w.get<int64_t>() < 0 || w.get<int64_t>() > 1000000) {
    return invalidArgumentError("set_daily_goal: words 应为 0 到 1000000 之间的整数（0 表示不设目标）");
  }
  QN_TRY(store::kvSet(*app.db, kGoalKey, std::to_string(w.get<int64_t>())));
  return Json{{"goal", w.get<int64_t>() > 0 ? Json(w) : Json(nullptr)}};
}

}  // namespace

void registerWritingStatsCommands(CommandRegistry& r) {
  using A = ArgType;
  r.add({.name = "writing_stats",
         .args = {{"projectId", A::String, true}, {"days", A::Integer, true}},
         .handler = writingStats});
  r.add({.name = "set_daily_goal", .args = {{"words", A::Integer}}, .handler = setDailyGoal});
}

}  // namespace qn
