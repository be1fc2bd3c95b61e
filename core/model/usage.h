// Usage: what the model requests cost, and the limits the author set on it.
//
// Every request the model client sends (a chat stream, an embeddings call)
// is metered by one RequestUsage, which writes one `usage` row when the
// request ends — done, failed or cancelled — from the same place, so no task
// keeps accounts of its own. Tokens are the service's own counts where it
// reports them (the final usage chunk of an OpenAI-compatible stream,
// Anthropic's message_start and message_delta, the embeddings answer's
// `usage`); otherwise the text measures' estimate of what was sent and what
// arrived, and the row is marked estimated. A request that failed before
// anything arrived counts nothing (the service refused it); a cancelled one
// counts what was sent and what had arrived.
//
// Prices are the author's (settings key `usage_prices`: {currency: "¥"|"$",
// models: {<model id>: {input, output}}}, per million tokens): there is no
// built-in list. Costs are reckoned when read, from the prices as they are
// then, so a price entered today also prices the months before it.
//
// Limits (settings key `usage_limits`: {dailyTokens, dailyCost,
// memoryBuildCost}, each a number or null): the day's tokens or money across
// all books, and the spend of one memory-build run. They are checked at
// request boundaries by the callers that can stop cleanly: the memory build
// before each chapter, a generation once before it starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/database.h"
#include "kernel/app.h"
#include "kernel/usage_scope.h"

namespace qn {

// ---- metering one request ----

class RequestUsage {
 public:
  // `api` is "chat" or "embeddings"; the tag is resolved against the
  // calling thread's scope here.
  RequestUsage(App& app, std::string providerLabel, std::string model, std::string api, const UsageTag& tag);

  // What is sent: measured only when the service does not report its count.
  void sent(std::vector<std::string_view> texts) { sent_ = std::move(texts); }
  // Text that arrived (answer or reasoning), as it arrives.
  void arrived(std::string_view text);
  // The service's counts; either may be reported alone (Anthropic's input
  // comes first, its output at the end).
  void reportInput(int64_t tokens) { input_ = tokens; }
  void reportOutput(int64_t tokens) { output_ = tokens; }
  // Forgets a provisional output count (the stream ended before the final one).
  void reportOutputUnknown() { output_.reset(); }
  bool anythingArrived() const { return arrivedAny_; }

  // Writes the row; a failure to write is logged, never the request's.
  // "done", "failed" or "cancelled".
  void finish(const std::string& outcome);
  // The row as finish would write it (for tests and the benchmark).
  struct Counts {
    int64_t input = 0, output = 0;
    bool estimated = false;
  };
  Counts counts(const std::string& outcome) const;

 private:
  App& app_;
  std::string label_, model_, api_;
  UsageTag tag_;
  std::chrono::steady_clock::time_point started_;
  std::vector<std::string_view> sent_;
  std::string arrivedText_;
  bool arrivedAny_ = false;
  std::optional<int64_t> input_, output_;
  bool finished_ = false;
};

// The outcome of a request's result.
template <class T>
std::string usageOutcome(const Result<T>& r) {
  if (r.ok()) return "done";
  return r.failure().isCancelled() ? "cancelled" : "failed";
}

// ---- prices and limits ----

struct ModelPrice {
  double input = 0;   // per million input tokens
  double output = 0;  // per million output tokens
};

struct UsagePrices {
  std::string currency = "¥";
  std::map<std::string, ModelPrice> models;
  // The cost of tokens of a model, or nothing when it has no price.
  std::optional<double> cost(const std::string& model, int64_t input, int64_t output) const;
};

struct UsageLimits {
  std::optional<int64_t> dailyTokens;
  std::optional<double> dailyCost;
  std::optional<double> memoryBuildCost;
  Json toJson() const;
};

// Read with the connection lock held by the caller.
Result<UsagePrices> readPrices(Database& db);
Result<UsageLimits> readLimits(Database& db);

// Today's use across all books: tokens (input + output) and the priced cost
// (nothing when no request of the day has a price).
struct DayUse {
  std::string day;
  int64_t tokens = 0;
  std::optional<double> cost;
};
Result<DayUse> todayUse(Database& db, const UsagePrices& prices);

// Why today's use has reached the daily limit ("今日已用 …，上限 …"), or
// nothing when it has not (or no limit is set). Takes the connection lock.
Result<std::optional<std::string>> dailyLimitReached(App& app);

// Why a memory-build run of a book that began at `sinceMs` has reached its
// limit, or nothing. Takes the connection lock.
Result<std::optional<std::string>> memoryBuildLimitReached(App& app, const std::string& projectId,
                                                           int64_t sinceMs);

// What a job estimated at these tokens would cost with the active chat
// model's price, against the day's and the memory build's limits:
// {cost (null when unpriced), currency, remainingTokens, remainingCost (null
// where no limit), warning (null, or why it would pass a limit)}. Takes the
// connection lock.
Result<Json> costOutlook(App& app, int64_t inputTokens, int64_t outputTokens);

// The question a generation asks past the daily limit.
std::string overLimitQuestion(const std::string& reason);

// A money amount as shown: "¥1.23".
std::string formatMoney(const std::string& currency, double amount);

// ---- commands ----

// usage_summary {projectId?, from?, to?}: days "YYYY-MM-DD" or times in ms.
Result<Json> usageSummary(Database& db, const Json& args);

class CommandRegistry;
void registerUsageCommands(CommandRegistry& r);

}  // namespace qn
