/*
 * Meters model requests into usage rows and reads the author's prices and limits from two JSON
 * settings. From those rows it answers limit checks, cost forecasts and summaries. A RequestUsage
 * gathers the sent text, the arrived text and any reported counts, then finish turns them into one
 * row under the database lock. Costs are never stored: every reader recomputes them from the
 * current prices through UsagePrices::cost, and a model without a price adds nothing rather than
 * zero. The command handlers at the end read and write the settings directly on the database they
 * are given.
 */
#include "model/usage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <set>

#include "common/clock.h"
#include "common/ids.h"
#include "common/jstext.h"
#include "common/text_measures.h"
#include "db/locked.h"
#include "db/settings_store.h"
#include "db/usage_store.h"
#include "kernel/commands.h"
#include "model/providers.h"

namespace qn {

namespace {

// Settings keys whose values are JSON text; both are read through readJsonSetting and written
// whole by the set commands.
constexpr const char* kPricesKey = "usage_prices";
constexpr const char* kLimitsKey = "usage_limits";

// Yields the field only when it is a finite number above zero; absent, non-numeric, NaN, infinite,
// zero and negative values all read as unset.
std::optional<double> positiveNumber(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v) || v <= 0) return std::nullopt;
  return v;
}

// A missing or empty setting, text that does not parse (parse runs with exceptions off and gives a
// discarded value) or JSON that is not an object all read as {}. Only a store failure is returned
// as an error.
Result<Json> readJsonSetting(Database& db, const char* key) {
  QN_ASSIGN_OR_RETURN(std::optional<std::string> raw, store::kvGet(db, key));
  if (!raw || raw->empty()) return Json::object();
  Json j = Json::parse(*raw, nullptr, false);
  return j.is_object() ? j : Json::object();
}

// Money rounded to the cent for display and JSON (sums of many small costs
// would otherwise show float noise).
double roundMoney(double v) { return std::round(v * 1e6) / 1e6; }

}  // namespace

// ---- metering ----

RequestUsage::RequestUsage(App& app, std::string providerLabel, std::string model, std::string api,
                           const UsageTag& tag)
    : app_(app),
      label_(std::move(providerLabel)),
      model_(std::move(model)),
      api_(std::move(api)),
      tag_(resolveUsageTag(tag)),
      started_(std::chrono::steady_clock::now()) {}

// Empty text is ignored, so a stream of empty deltas leaves anythingArrived false and a later
// failure still counts as refused.
void RequestUsage::arrived(std::string_view text) {
  if (text.empty()) return;
  arrivedAny_ = true;
  arrivedText_.append(text);
}

// Each side uses the service's count when reported, otherwise an estimate, and any estimate marks
// the whole row. Example: input reported as 1200 with no output count takes output from the
// arrived text and sets estimated. An embeddings request without an output count records 0 output
// and is not marked estimated. sent_ holds views, so the sent texts must stay alive until finish.
RequestUsage::Counts RequestUsage::counts(const std::string& outcome) const {
  Counts c;
  // Refused before anything arrived: the service did no work for it.
  if (outcome == "failed" && !arrivedAny_ && !input_ && !output_) return c;
  if (input_) {
    c.input = *input_;
  } else {
    for (std::string_view t : sent_) c.input += pipeline::estimateTokens(t);
    c.estimated = true;
  }
  if (output_) {
    c.output = *output_;
  } else if (api_ != "embeddings") {
    c.output = pipeline::estimateTokens(arrivedText_);
    c.estimated = true;
  }
  return c;
}

// Runs once per object: later calls return at once, so several exit paths may each call finish.
// The day comes from the wall clock, and the duration comes from the steady clock started in the
// constructor.
void RequestUsage::finish(const std::string& outcome) {
  if (finished_) return;
  finished_ = true;
  const Counts c = counts(outcome);
  store::UsageRow row;
  row.at = nowMs();
  row.day = localDay(row.at);
  row.providerLabel = label_;
  row.model = model_;
  row.api = api_;
  row.kind = tag_.kind;
  row.projectId = tag_.projectId;
  row.chapterId = tag_.chapterId;
  row.inputTokens = c.input;
  row.outputTokens = c.output;
  row.estimated = c.estimated;
  row.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
  row.outcome = outcome;
  // The row is written under the connection lock; a write failure goes to stderr and is not passed
  // on to the request.
  auto written = withDbLock(app_.db.get(), [&](Database& db) { return store::insertUsage(db, row); });
  if (!written.ok()) std::cerr << "usage row not written: " << written.error() << "\n";
}

// ---- prices and limits ----

std::optional<double> UsagePrices::cost(const std::string& model, int64_t input, int64_t output) const {
  // Prices are per million tokens: 2000 input at 1.0 and 500 output at 4.0 give (2000 + 2000) /
  // 1e6 = 0.004. A model missing from the map yields nothing, so callers can tell an unpriced
  // model from a free one.
  auto it = models.find(model);
  if (it == models.end()) return std::nullopt;
  return (static_cast<double>(input) * it->second.input + static_cast<double>(output) * it->second.output) / 1e6;
}

// Unset limits become JSON null, the same form setLimitsCmd stores and takeLimit writes to clear a
// limit.
Json UsageLimits::toJson() const {
  return Json{{"dailyTokens", dailyTokens ? Json(*dailyTokens) : Json(nullptr)},
              {"dailyCost", dailyCost ? Json(*dailyCost) : Json(nullptr)},
              {"memoryBuildCost", memoryBuildCost ? Json(*memoryBuildCost) : Json(nullptr)}};
}

Result<UsagePrices> readPrices(Database& db) {
  QN_ASSIGN_OR_RETURN(Json j, readJsonSetting(db, kPricesKey));
  UsagePrices p;
  // Only "$" is taken from the setting; any other value leaves the default "¥".
  if (j.contains("currency") && j["currency"] == "$") p.currency = "$";
  if (j.contains("models") && j["models"].is_object()) {
    for (auto it = j["models"].begin(); it != j["models"].end(); ++it) {
      if (!it.value().is_object()) continue;
      ModelPrice m;
      m.input = positiveNumber(it.value(), "input").value_or(0);
      m.output = positiveNumber(it.value(), "output").value_or(0);
      // A model whose input and output both read as unset is left out, so it counts as unpriced
      // even when the setting lists it.
      if (m.input > 0 || m.output > 0) p.models[it.key()] = m;
    }
  }
  return p;
}

Result<UsageLimits> readLimits(Database& db) {
  QN_ASSIGN_OR_RETURN(Json j, readJsonSetting(db, kLimitsKey));
  UsageLimits l;
  // The token limit is truncated to an integer: 1500.7 becomes 1500.
  if (auto t = positiveNumber(j, "dailyTokens")) l.dailyTokens = static_cast<int64_t>(*t);
  l.dailyCost = positiveNumber(j, "dailyCost");
  l.memoryBuildCost = positiveNumber(j, "memoryBuildCost");
  return l;
}

// Sums every row of the current local day across all books. Unpriced rows add tokens but no cost,
// and cost stays empty until at least one row's model has a price.
Result<DayUse> todayUse(Database& db, const UsagePrices& prices) {
  DayUse use;
  use.day = localDay(nowMs());
  QN_ASSIGN_OR_RETURN(auto days, store::usageDays(db, {.fromDay = use.day, .toDay = use.day}));
  for (const auto& d : days) {
    use.tokens += d.inputTokens + d.outputTokens;
    if (auto c = prices.cost(d.model, d.inputTokens, d.outputTokens)) use.cost = use.cost.value_or(0) + *c;
  }
  return use;
}

std::string formatMoney(const std::string& currency, double amount) {
  char buf[64];
  // Two decimals with no digit grouping: 3.14159 under "¥" shows "¥3.14".
  std::snprintf(buf, sizeof buf, "%.2f", amount);
  return currency + buf;
}

namespace {

std::optional<std::string> dailyReason(const UsageLimits& limits, const UsagePrices& prices, const DayUse& use) {
  // The token limit is checked first and wins when both are passed. Either limit is reached at
  // equality, and the cost limit applies only once some of today's use is priced.
  if (limits.dailyTokens && use.tokens >= *limits.dailyTokens) {
    return "今日已用 " + js::groupDigits(use.tokens) + " tokens，上限 " + js::groupDigits(*limits.dailyTokens) +
           " tokens";
  }
  if (limits.dailyCost && use.cost && *use.cost >= *limits.dailyCost) {
    return "今日已花费 " + formatMoney(prices.currency, *use.cost) + "，上限 " +
           formatMoney(prices.currency, *limits.dailyCost);
  }
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::string>> dailyLimitReached(App& app) {
  return withDbLock(app.db.get(), [&](Database& db) -> Result<std::optional<std::string>> {
    QN_ASSIGN_OR_RETURN(UsageLimits limits, readLimits(db));
    // With neither daily limit set, prices and today's rows are not read at all.
    if (!limits.dailyTokens && !limits.dailyCost) return std::optional<std::string>();
    QN_ASSIGN_OR_RETURN(UsagePrices prices, readPrices(db));
    QN_ASSIGN_OR_RETURN(DayUse use, todayUse(db, prices));
    return dailyReason(limits, prices, use);
  });
}

Result<std::optional<std::string>> memoryBuildLimitReached(App& app, const std::string& projectId,
                                                           int64_t sinceMs) {
  return withDbLock(app.db.get(), [&](Database& db) -> Result<std::optional<std::string>> {
    QN_ASSIGN_OR_RETURN(UsageLimits limits, readLimits(db));
    if (!limits.memoryBuildCost) return std::optional<std::string>();
    QN_ASSIGN_OR_RETURN(UsagePrices prices, readPrices(db));
    // Prices this book's memory_build rows since sinceMs at current prices, with unpriced rows
    // adding 0. The limit counts as reached when the cost equals it.
    QN_ASSIGN_OR_RETURN(auto spent, store::usageSince(db, projectId, "memory_build", sinceMs));
    double cost = 0;
    for (const auto& m : spent) cost += prices.cost(m.model, m.inputTokens, m.outputTokens).value_or(0);
    if (cost < *limits.memoryBuildCost) return std::optional<std::string>();
    return std::optional<std::string>("本次建立记忆已花费 " + formatMoney(prices.currency, cost) + "，上限 " +
                                      formatMoney(prices.currency, *limits.memoryBuildCost));
  });
}

Result<Json> costOutlook(App& app, int64_t inputTokens, int64_t outputTokens) {
  // The active provider is looked up before withDbLock. With none, the model name is empty, and
  // the job is priced only if the prices list that name.
  QN_ASSIGN_OR_RETURN(std::optional<Provider> active, getActiveProvider(app));
  const std::string model = active ? active->chatModel : std::string();
  return withDbLock(app.db.get(), [&](Database& db) -> Result<Json> {
    QN_ASSIGN_OR_RETURN(UsageLimits limits, readLimits(db));
    QN_ASSIGN_OR_RETURN(UsagePrices prices, readPrices(db));
    QN_ASSIGN_OR_RETURN(DayUse use, todayUse(db, prices));
    const auto cost = prices.cost(model, inputTokens, outputTokens);
    Json out{{"cost", cost ? Json(roundMoney(*cost)) : Json(nullptr)},
             {"currency", prices.currency},
             {"remainingTokens", nullptr},
             {"remainingCost", nullptr},
             {"warning", nullptr}};
    std::vector<std::string> over;
    if (limits.dailyTokens) {
      // Remaining tokens are clamped at 0, and the job warns when its own tokens exceed them.
      // Example: a limit of 100000 with 95000 used leaves 5000, so a job of 6000 + 2000 warns.
      const int64_t left = std::max<int64_t>(0, *limits.dailyTokens - use.tokens);
      out["remainingTokens"] = left;
      if (inputTokens + outputTokens > left) over.push_back("今日剩余 " + js::groupDigits(left) + " tokens");
    }
    if (limits.dailyCost) {
      // Unpriced use counts as 0 spent; the cost warning also needs the job itself to be priced.
      const double left = std::max(0.0, *limits.dailyCost - use.cost.value_or(0));
      out["remainingCost"] = roundMoney(left);
      if (cost && *cost > left) over.push_back("今日剩余 " + formatMoney(prices.currency, left));
    }
    // The whole job's cost is compared with the per-run memory-build limit, whatever kind of job
    // it is.
    if (limits.memoryBuildCost && cost && *cost > *limits.memoryBuildCost) {
      over.push_back("单次建立记忆上限 " + formatMoney(prices.currency, *limits.memoryBuildCost));
    }
    if (!over.empty()) {
      std::string list;
      // Reasons are joined with the full-width comma, with none before the first.
      for (const auto& o : over) list += (list.empty() ? "" : "，") + o;
      out["warning"] = "预计用量超出限额（" + list + "），达到上限时任务会暂停";
    }
    return out;
  });
}

std::string overLimitQuestion(const std::string& reason) {
  return "今日用量已达上限（" + reason + "），仍要继续吗？";
}

// ---- the summary ----

namespace {

// Totals for one group of day rows. Cost stays null until a priced row is added, so a group with
// no priced rows shows null rather than 0.
struct Sum {
  int64_t requests = 0, input = 0, output = 0, estimated = 0;
  std::optional<double> cost;
  void add(const store::UsageDay& d, std::optional<double> c) {
    requests += d.requests;
    input += d.inputTokens;
    output += d.outputTokens;
    estimated += d.estimatedRequests;
    if (c) cost = cost.value_or(0) + *c;
  }
  Json toJson() const {
    return Json{{"requests", requests},
                {"inputTokens", input},
                {"outputTokens", output},
                {"estimatedRequests", estimated},
                {"cost", cost ? Json(roundMoney(*cost)) : Json(nullptr)}};
  }
};

// A day bound: "YYYY-MM-DD" as given, a time in ms as its local day.
Result<std::optional<std::string>> dayBound(const Json& args, const char* key) {
  // Absent or null means no bound, and an integer is a time in ms turned into its local day. A
  // string needs only length 10 with dashes at 4 and 7, so its digits are not checked. Anything
  // else is an invalid argument.
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>();
  if (it->is_number_integer()) return std::optional<std::string>(localDay(it->get<int64_t>()));
  if (it->is_string()) {
    const std::string s = it->get<std::string>();
    if (s.size() == 10 && s[4] == '-' && s[7] == '-') return std::optional<std::string>(s);
  }
  return invalidArgumentError(std::string("usage_summary: ") + key + " 应为日期（YYYY-MM-DD）或毫秒时间");
}

// std::map iterates in key order, so rows come out sorted by the key string, with days ascending.
Json keyedRows(const std::map<std::string, Sum>& sums, const char* key) {
  Json out = Json::array();
  for (const auto& [k, s] : sums) {
    Json row = s.toJson();
    row[key] = k;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace

// Takes no lock itself and is called directly by the usage_summary handler. Each row is added to
// the total and to five groupings, with its cost computed once.
Result<Json> usageSummary(Database& db, const Json& args) {
  store::UsageFilter filter;
  if (auto p = args.find("projectId"); p != args.end() && p->is_string()) filter.projectId = p->get<std::string>();
  QN_ASSIGN_OR_RETURN(filter.fromDay, dayBound(args, "from"));
  QN_ASSIGN_OR_RETURN(filter.toDay, dayBound(args, "to"));
  QN_ASSIGN_OR_RETURN(UsagePrices prices, readPrices(db));
  QN_ASSIGN_OR_RETURN(auto days, store::usageDays(db, filter));
  Sum total;
  std::map<std::string, Sum> byDay, byKind, byModel, byBook, byDayKind;
  for (const auto& d : days) {
    const auto c = prices.cost(d.model, d.inputTokens, d.outputTokens);
    total.add(d, c);
    byDay[d.day].add(d, c);
    byKind[d.kind].add(d, c);
    byModel[d.model].add(d, c);
    byBook[d.projectId].add(d, c);
    // Day and kind are joined with a newline so one map sorts by day, then kind. Splitting at the
    // first newline below recovers both as long as the day holds none.
    byDayKind[d.day + '\n' + d.kind].add(d, c);
  }
  Json dayKind = Json::array();
  for (const auto& [k, s] : byDayKind) {
    Json row = s.toJson();
    const size_t cut = k.find('\n');
    row["day"] = k.substr(0, cut);
    row["kind"] = k.substr(cut + 1);
    dayKind.push_back(std::move(row));
  }
  Json models = keyedRows(byModel, "model");
  // priced tells whether the model has an entry after readPrices' filtering, not whether any cost
  // was found.
  for (auto& m : models) m["priced"] = prices.models.count(m["model"].get<std::string>()) > 0;
  return Json{{"currency", prices.currency},
              {"totals", total.toJson()},
              {"byDay", keyedRows(byDay, "day")},
              {"byKind", keyedRows(byKind, "kind")},
              {"byModel", std::move(models)},
              {"byBook", keyedRows(byBook, "projectId")},
              {"byDayKind", std::move(dayKind)}};
}

// ---- commands ----

namespace {

Result<Json> usageSummaryCmd(App& app, const Json& args) { return usageSummary(*app.db, args); }

Result<Json> getLimitsCmd(App& app, const Json&) {
  Database& db = *app.db;
  QN_ASSIGN_OR_RETURN(UsageLimits limits, readLimits(db));
  QN_ASSIGN_OR_RETURN(UsagePrices prices, readPrices(db));
  QN_ASSIGN_OR_RETURN(DayUse use, todayUse(db, prices));
  Json out = limits.toJson();
  // reached, reason and question all come from this one dailyReason call, so they are either all
  // set or all null.
  const auto reason = dailyReason(limits, prices, use);
  out["currency"] = prices.currency;
  out["today"] = Json{{"day", use.day},
                      {"tokens", use.tokens},
                      {"cost", use.cost ? Json(roundMoney(*use.cost)) : Json(nullptr)}};
  out["reached"] = reason.has_value();
  out["reason"] = reason ? Json(*reason) : Json(nullptr);
  out["question"] = reason ? Json(overLimitQuestion(*reason)) : Json(nullptr);
  return out;
}

// A limit field: absent keeps it, null clears it, a positive number sets it.
Status takeLimit(const Json& args, const char* key, bool integer, Json& stored) {
  // Absent leaves the stored value, and null writes null, which readLimits reads back as unset.
  auto it = args.find(key);
  if (it == args.end()) return okStatus();
  if (it->is_null()) {
    stored[key] = nullptr;
    return okStatus();
  }
  // Rejects non-numbers and non-finite or non-positive values. For the integer field it also
  // rejects any value parsed as floating point, so 1000.0 fails while 1000 passes.
  if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() <= 0 ||
      (integer && !it->is_number_integer())) {
    return invalidArgumentError(std::string("set_usage_limits: ") + key + " 应为正" + (integer ? "整数" : "数") +
                                "或 null");
  }
  stored[key] = *it;
  return okStatus();
}

Result<Json> setLimitsCmd(App& app, const Json& args) {
  Database& db = *app.db;
  // Starts from the limits as readLimits sees them, so unknown keys in the stored setting are
  // dropped on write. All three fields are checked before kvSet, so one bad field leaves the
  // stored limits unchanged.
  QN_ASSIGN_OR_RETURN(UsageLimits current, readLimits(db));
  Json stored = current.toJson();
  QN_TRY(takeLimit(args, "dailyTokens", true, stored));
  QN_TRY(takeLimit(args, "dailyCost", false, stored));
  QN_TRY(takeLimit(args, "memoryBuildCost", false, stored));
  QN_TRY(store::kvSet(db, kLimitsKey, stored.dump()));
  return getLimitsCmd(app, Json::object());
}

Result<Json> getPricesCmd(App& app, const Json&) {
  QN_ASSIGN_OR_RETURN(UsagePrices prices, readPrices(*app.db));
  Json models = Json::object();
  for (const auto& [m, p] : prices.models) models[m] = Json{{"input", p.input}, {"output", p.output}};
  return Json{{"currency", prices.currency}, {"models", models}};
}

// {currency?, models?: {model: {input, output} | null}}: the named models'
// prices are replaced (null removes one); others stay.
Result<Json> setPricesCmd(App& app, const Json& args) {
  Database& db = *app.db;
  // Works on the raw stored JSON rather than on readPrices, so entries readPrices filters out and
  // any unknown keys are kept.
  QN_ASSIGN_OR_RETURN(Json stored, readJsonSetting(db, kPricesKey));
  if (auto c = args.find("currency"); c != args.end() && !c->is_null()) {
    // A null currency is ignored; only the two symbols are accepted.
    if (!c->is_string() || (*c != "¥" && *c != "$")) return invalidArgumentError("set_model_prices: currency 应为 ¥ 或 $");
    stored["currency"] = *c;
  }
  if (!stored.contains("models") || !stored["models"].is_object()) stored["models"] = Json::object();
  if (auto m = args.find("models"); m != args.end() && m->is_object()) {
    for (auto it = m->begin(); it != m->end(); ++it) {
      // Names are trimmed, so " gpt " and "gpt" address the same entry. An empty name fails the
      // whole call before anything is written.
      const std::string model = js::trim(it.key());
      if (model.empty()) return invalidArgumentError("set_model_prices: 模型名不能为空");
      if (it.value().is_null()) {
        stored["models"].erase(model);
        continue;
      }
      Json price = Json::object();
      for (const char* side : {"input", "output"}) {
        // A missing side, or a value that is not an object, counts as 0: a model given only
        // {input: 2} stores output 0.
        const Json& v = it.value().is_object() && it.value().contains(side) ? it.value()[side] : Json(0);
        // Zero is accepted here, while readPrices leaves out a model whose prices are both zero,
        // so that model reads as unpriced.
        if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0) {
          return invalidArgumentError("set_model_prices: 「" + model + "」的价格应为不小于 0 的数");
        }
        price[side] = v;
      }
      stored["models"][model] = price;
    }
  }
  // The setting is written only after every named model has passed, then read back, so the reply
  // shows readPrices' filtered view.
  QN_TRY(store::kvSet(db, kPricesKey, stored.dump()));
  return getPricesCmd(app, Json::object());
}

}  // namespace

void registerUsageCommands(CommandRegistry& r) {
  using A = ArgType;
  // from and to are typed Any because dayBound accepts both date strings and integer times.
  r.add({.name = "usage_summary",
         .args = {{"projectId", A::String, true}, {"from", A::Any, true}, {"to", A::Any, true}},
         .handler = usageSummaryCmd});
  r.add({.name = "get_usage_limits", .handler = getLimitsCmd});
  r.add({.name = "set_usage_limits",
         .args = {{"dailyTokens", A::Any, true}, {"dailyCost", A::Any, true}, {"memoryBuildCost", A::Any, true}},
         .handler = setLimitsCmd});
  r.add({.name = "get_model_prices", .handler = getPricesCmd});
  r.add({.name = "set_model_prices",
         .args = {{"currency", A::String, true}, {"models", A::Object, true}},
         .handler = setPricesCmd});
}

}  // namespace qn
