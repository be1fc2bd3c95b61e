/*
 * Sends a chat request to a language model over one of two streamed protocols and returns the
 * visible text. chatComplete picks the provider and key, then calls anthropicChat or openAiChat.
 * openAiChat goes through openAiRequest, which decides whether to ask for a usage chunk and
 * retries once without it on refusal. Each openAiAttempt or anthropicChat streams through
 * postStream, feeding visible text to a ThinkTagFilter and token counts to a RequestUsage. The set
 * of providers that refused the usage field lives in ModelState under usageMu. On a
 * context-overflow failure, chatComplete stores a halved window for the provider.
 */
#include "model/chat.h"

#include <algorithm>
#include <cmath>

#include "common/jstext.h"
#include "model/model_state.h"
#include "model/providers.h"
#include "model/settings_io.h"
#include "model/think_filter.h"
#include "model/usage.h"
#include "model/transport.h"
#include "model/url.h"

namespace qn {

namespace {

constexpr int64_t kDefaultMaxTokens = 4096;
constexpr double kDefaultTemperature = 0.7;
// Upper limit for the enlarged budget of the empty-answer retry in openAiChat.
constexpr int64_t kRetryCeiling = 32768;
// Least output budget for models isThinkingModel recognises; smaller requested budgets are raised
// to it.
constexpr int64_t kThinkingFloor = 8192;
// chatComplete never halves a window at or below this size, and never halves one below it.
constexpr int64_t kSmallestHalvedWindow = 8192;

// A number as JSON writes it in the page: integers without a fraction.
Json jsonNumber(double v) {
  // 2^53 bounds the integers a double holds exactly; 1.0 is sent as 1, while 0.7 stays fractional.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9007199254740992.0) {
    return static_cast<int64_t>(v);
  }
  return v;
}

Json parsePayload(std::string_view payload) { return parseJsonOrDiscard(payload); }

// The text of an error object a service put into its stream.
std::string serviceErrorText(const Json& e) {
  // Prefers a plain string, then a non-empty message field, else the whole value as JSON text.
  if (e.is_string()) return e.get<std::string>();
  if (e.is_object()) {
    auto m = e.find("message");
    if (m != e.end() && m->is_string() && !m->get<std::string>().empty()) return m->get<std::string>();
  }
  return dumpJson(e);
}

Error streamError(const Provider& p, const Json& e) {
  return serviceError("[" + p.label + "] 服务返回错误：" + serviceErrorText(e));
}

// Returns a pointer into obj, valid only while obj lives; missing, non-string and empty values all
// give nullptr.
const std::string* nonEmptyString(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return nullptr;
  const std::string& s = it->get_ref<const std::string&>();
  return s.empty() ? nullptr : &s;
}

Json messagesJson(const std::vector<ChatMessage>& messages) {
  Json arr = Json::array();
  for (const auto& m : messages) arr.push_back(Json{{"role", m.role}, {"content", m.content}});
  return arr;
}

// reasoningSeen becomes true once any non-empty reasoning delta arrives; openAiChat uses it to
// tell an exhausted thinking budget from an empty answer.
struct Attempt {
  std::string text;
  bool reasoningSeen = false;
};

// The texts a request sends, for the estimate when the service reports no
// count.
std::vector<std::string_view> sentTexts(const std::vector<ChatMessage>& messages) {
  // The views point into messages and must not outlive it.
  std::vector<std::string_view> out;
  out.reserve(messages.size());
  for (const auto& m : messages) out.emplace_back(m.content);
  return out;
}

// A whole number the service reported, if it did.
std::optional<int64_t> reportedCount(const Json& obj, const char* key) {
  auto it = obj.find(key);
  // Floats and negatives count as not reported, so 12.0 or -1 give nullopt.
  if (it == obj.end() || !it->is_number_integer() || it->get<int64_t>() < 0) return std::nullopt;
  return it->get<int64_t>();
}

// A service refusing the usage request: a 400 or 422 naming the field
// (servers that reject unknown fields say which). Any other 400 is not
// retried: it would only double a request that fails anyway.
bool refusedStreamOptions(const Error& e) {
  // The message is matched case-insensitively. A 400 saying "Unrecognized field: stream_options"
  // qualifies; a 500 or 401 never does.
  if (!e.isService() || !e.status || (*e.status != 400 && *e.status != 422)) return false;
  const std::string m = js::asciiLower(e.message);
  return m.find("stream_options") != std::string::npos || m.find("include_usage") != std::string::npos;
}

Result<Attempt> openAiAttempt(App& app, const Provider& p, const std::string& key,
                                   const std::vector<ChatMessage>& messages,
                                   const ChatOptions& o, int64_t budget,
                                   const TransportLimits& limits, bool askUsage) {
  Json body = Json::object();
  body["model"] = p.chatModel;
  body["messages"] = messagesJson(messages);
  // Reasoning families get no temperature, so it is sent only on the max_tokens branch; a
  // temperature of 0 is still sent as 0.
  if (usesCompletionTokens(p)) {
    body["max_completion_tokens"] = budget;
  } else {
    body["temperature"] = jsonNumber(o.temperature.value_or(kDefaultTemperature));
    body["max_tokens"] = budget;
  }
  body["stream"] = true;
  if (askUsage) body["stream_options"] = Json{{"include_usage", true}};
  const HttpHeaders headers = {{"Content-Type", "application/json"},
                               {"Authorization", "Bearer " + key}};
  ThinkTagFilter filter(o.onDelta);
  Attempt a;
  // One usage row per attempt, so a request retried by openAiRequest leaves two.
  RequestUsage usage(app, p.label, p.chatModel, "chat", o.usage);
  usage.sent(sentTexts(messages));
  auto onData = [&](std::string_view payload) -> Status {
    // [DONE] ends the stream; non-JSON payloads are ignored instead of failing the attempt.
    if (payload == "[DONE]") return okStatus();
    const Json j = parsePayload(payload);
    if (!j.is_object()) return okStatus();
    auto e = j.find("error");
    // Returning an error status fails the whole attempt, so an in-stream error never counts as a
    // finished answer.
    if (e != j.end() && !e->is_null()) return streamError(p, *e);
    // The usage chunk comes last with empty choices; some services put a
    // running count in every chunk: the last one wins.
    if (auto u = j.find("usage"); u != j.end() && u->is_object()) {
      if (auto in = reportedCount(*u, "prompt_tokens")) usage.reportInput(*in);
      if (auto out = reportedCount(*u, "completion_tokens")) usage.reportOutput(*out);
    }
    auto choices = j.find("choices");
    if (choices == j.end() || !choices->is_array() || choices->empty()) return okStatus();
    const Json& first = (*choices)[0];
    if (!first.is_object()) return okStatus();
    // finishReason keeps the last non-empty value seen across chunks.
    if (const std::string* f = nonEmptyString(first, "finish_reason"); f && o.finishReason) {
      *o.finishReason = *f;
    }
    auto delta = first.find("delta");
    if (delta == first.end() || !delta->is_object()) return okStatus();
    // Reasoning text counts toward usage but is never fed to the filter, so it never reaches
    // onDelta or the returned text.
    if (const std::string* r = nonEmptyString(*delta, "reasoning_content")) {
      a.reasoningSeen = true;
      usage.arrived(*r);
    }
    if (const std::string* c = nonEmptyString(*delta, "content")) {
      usage.arrived(*c);
      filter.feed(*c);
    }
    return okStatus();
  };
  auto s = postStream(p.label, trimBaseUrl(p.baseUrl) + "/chat/completions", headers, body, o.signal,
                      onData, limits);
  // end() runs on success and failure alike, so the partial text includes whatever the filter was
  // still holding.
  a.text = filter.end();
  // A failure is labelled cancelled if the error says so or the token was cancelled meanwhile.
  usage.finish(s.ok() ? "done" : (s.failure().isCancelled() || isCancelled(o.signal)) ? "cancelled" : "failed");
  if (!s.ok()) {
    s.failure().partialText = a.text;
    return s.takeError();
  }
  return a;
}

// One attempt, asking for the usage chunk unless the provider refused it
// before; a refusal of the request's shape is retried once without it.
Result<Attempt> openAiRequest(App& app, const Provider& p, const std::string& key,
                                   const std::vector<ChatMessage>& messages, const ChatOptions& o,
                                   int64_t budget, const TransportLimits& limits) {
  ModelState& state = modelState(app);
  bool askUsage;
  {
    std::lock_guard<std::mutex> lock(state.usageMu);
    askUsage = state.streamUsageRefused.count(p.id) == 0;
  }
  auto r = openAiAttempt(app, p, key, messages, o, budget, limits, askUsage);
  // The plain retry happens only when this attempt asked for usage, failed with a refusal naming
  // the field, and the caller has not cancelled; any other outcome is returned as is.
  if (r.ok() || !askUsage || !refusedStreamOptions(r.failure()) || isCancelled(o.signal)) return r;
  auto plain = openAiAttempt(app, p, key, messages, o, budget, limits, false);
  // If the plain retry is refused for the same field, the refusal was not about the usage request,
  // so the provider is not remembered and the next call asks again.
  if (plain.ok() || !refusedStreamOptions(plain.failure())) {
    std::lock_guard<std::mutex> lock(state.usageMu);
    state.streamUsageRefused.insert(p.id);
  }
  return plain;
}

Result<std::string> openAiChat(App& app, const Provider& p, const std::string& key,
                                    const std::vector<ChatMessage>& messages, const ChatOptions& o,
                                    const TransportLimits& limits) {
  const bool thinking = isThinkingModel(p.chatModel);
  int64_t budget = o.maxTokens.value_or(kDefaultMaxTokens);
  // Worked: a caller's 16 becomes 8192 for a thinking model; 20000 stays 20000.
  if (thinking) budget = std::max(budget, kThinkingFloor);
  auto first = openAiRequest(app, p, key, messages, o, budget, limits);
  if (!first.ok()) return first.takeError();
  std::string text = std::move(first->text);
  bool reasoningSeen = first->reasoningSeen;
  // Retried only when reasoning arrived but no visible text did, meaning the budget ran out during
  // thinking.
  if (js::isBlank(text) && reasoningSeen && !isCancelled(o.signal)) {
    // Worked: budget 8192 gives min(max(32768, 8192), 32768) = 32768; budget 32768 gives 32768
    // again, which is not larger, so no retry happens.
    const int64_t larger = std::min(std::max(4 * budget, kThinkingFloor), kRetryCeiling);
    if (larger > budget) {
      // Cleared so a reason from the first attempt does not survive into the second.
      if (o.finishReason) o.finishReason->clear();
      auto second = openAiRequest(app, p, key, messages, o, larger, limits);
      if (!second.ok()) return second.takeError();
      text = std::move(second->text);
      reasoningSeen = reasoningSeen || second->reasoningSeen;
    }
  }
  if (js::isBlank(text)) {
    if (isCancelled(o.signal)) return cancelledError();
    // A thinking model, or one that showed reasoning, gets the exhausted-budget message; any other
    // model gets one pointing at max_tokens limits or account balance.
    if (reasoningSeen || thinking) {
      return serviceError("[" + p.label + "] 思考耗尽了输出预算仍未产出正文（" + p.chatModel +
                                 "）。已自动放宽重试仍为空，建议换用非思考模型，或检查账户额度");
    }
    return serviceError("[" + p.label +
                               "] 模型已返回但未输出任何正文。常见原因：max_tokens "
                               "超出模型上限、或账户额度不足。可在「设置」换用普通对话模型重试");
  }
  return text;
}

Result<std::string> anthropicChat(App& app, const Provider& p, const std::string& key,
                                       const std::vector<ChatMessage>& messages,
                                       const ChatOptions& o, const TransportLimits& limits) {
  // System messages are lifted into the top-level system field, joined by blank lines; the other
  // messages keep their order.
  std::string system;
  bool firstSystem = true;
  Json conversation = Json::array();
  for (const auto& m : messages) {
    if (m.role == "system") {
      if (!firstSystem) system += "\n\n";
      system += m.content;
      firstSystem = false;
    } else {
      conversation.push_back(Json{{"role", m.role}, {"content", m.content}});
    }
  }
  Json body = Json::object();
  body["model"] = p.chatModel;
  body["max_tokens"] = o.maxTokens.value_or(kDefaultMaxTokens);
  body["temperature"] = jsonNumber(o.temperature.value_or(kDefaultTemperature));
  if (!system.empty()) body["system"] = system;
  body["messages"] = conversation;
  body["stream"] = true;
  const HttpHeaders headers = {{"Content-Type", "application/json"},
                               {"x-api-key", key},
                               {"anthropic-version", "2023-06-01"},
                               {"anthropic-dangerous-direct-browser-access", "true"}};
  ThinkTagFilter filter(o.onDelta);
  RequestUsage usage(app, p.label, p.chatModel, "chat", o.usage);
  usage.sent(sentTexts(messages));
  // Input tokens (with those read from or written to the prompt cache) come
  // in message_start; the output count there is provisional, the final one
  // comes in message_delta.
  auto takeUsage = [&](const Json& u, bool withInput) {
    if (!u.is_object()) return;
    if (withInput) {
      // Worked: input 100, cache creation 20 and cache read 500 report 620. Without input_tokens
      // nothing is reported for input, even when cache counts are present.
      if (auto in = reportedCount(u, "input_tokens")) {
        usage.reportInput(*in + reportedCount(u, "cache_creation_input_tokens").value_or(0) +
                          reportedCount(u, "cache_read_input_tokens").value_or(0));
      }
    }
    if (auto out = reportedCount(u, "output_tokens")) usage.reportOutput(*out);
  };
  bool finalOutput = false;
  auto onData = [&](std::string_view payload) -> Status {
    const Json j = parsePayload(payload);
    if (!j.is_object()) return okStatus();
    auto type = j.find("type");
    if (type == j.end() || !type->is_string()) return okStatus();
    // The nested error object is used when present, else the whole event.
    if (*type == "error") return streamError(p, j.contains("error") ? j["error"] : j);
    if (*type == "message_start") {
      auto m = j.find("message");
      if (m != j.end() && m->is_object() && m->contains("usage")) takeUsage((*m)["usage"], true);
      return okStatus();
    }
    if (*type == "message_delta") {
      if (auto u = j.find("usage"); u != j.end() && u->is_object()) {
        // Input is taken here only when the event carries it. finalOutput records whether this
        // event had an output count, so a later event without one resets it.
        takeUsage(*u, u->contains("input_tokens"));
        finalOutput = u->contains("output_tokens");
      }
      auto d = j.find("delta");
      if (o.finishReason && d != j.end() && d->is_object()) {
        if (const std::string* r = nonEmptyString(*d, "stop_reason")) *o.finishReason = *r;
      }
      return okStatus();
    }
    if (*type != "content_block_delta") return okStatus();
    auto delta = j.find("delta");
    if (delta == j.end() || !delta->is_object()) return okStatus();
    // Visible text goes to the filter; thinking only counts for usage. A delta carrying both
    // counts only its text.
    if (const std::string* t = nonEmptyString(*delta, "text")) {
      usage.arrived(*t);
      filter.feed(*t);
    } else if (const std::string* th = nonEmptyString(*delta, "thinking")) {
      usage.arrived(*th);
    }
    return okStatus();
  };
  auto s = postStream(p.label, trimBaseUrl(p.baseUrl) + "/v1/messages", headers, body, o.signal, onData,
                      limits);
  // Cut off before message_delta: message_start's output count is not the
  // answer's; what arrived is measured instead.
  if (!finalOutput) usage.reportOutputUnknown();
  std::string text = filter.end();
  usage.finish(s.ok() ? "done" : (s.failure().isCancelled() || isCancelled(o.signal)) ? "cancelled" : "failed");
  if (!s.ok()) {
    s.failure().partialText = text;
    return s.takeError();
  }
  if (js::isBlank(text)) {
    if (isCancelled(o.signal)) return cancelledError();
    return serviceError("[" + p.label + "] 模型已返回但未输出任何正文，请检查模型名与账户额度");
  }
  return text;
}

// "a" followed, within maxGap UTF-16 units on the same line, by "b".
bool followedWithin(const std::u16string& s, std::u16string_view a, std::u16string_view b,
                    size_t maxGap) {
  // Worked: in "exceeds the 4096 token limit", "token" starts 11 units after "exceed", within 20,
  // so the result is true.
  for (size_t i = s.find(a); i != std::u16string::npos; i = s.find(a, i + 1)) {
    const size_t from = i + a.size();
    for (size_t gap = 0; gap <= maxGap && from + gap <= s.size(); ++gap) {
      // Each step past zero checks the unit just skipped, so a line or paragraph separator in the
      // gap ends the scan for that occurrence.
      if (gap > 0) {
        const char16_t c = s[from + gap - 1];
        if (c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029) break;
      }
      if (s.compare(from + gap, b.size(), b) == 0) return true;
    }
  }
  return false;
}

}  // namespace

// The OpenAI service is recognised by label or host; any other compatible service always gets
// max_tokens. The prefix test runs on the trimmed, lower-cased model, so "O3-mini" qualifies.
bool usesCompletionTokens(const Provider& p) {
  if (p.isAnthropic()) return false;
  const auto url = parseUrl(p.baseUrl);
  const bool openAi = p.label == "OpenAI" || (url && url->host == "api.openai.com");
  if (!openAi) return false;
  const std::string m = js::asciiLower(js::trim(p.chatModel));
  for (const char* prefix : {"gpt-5", "o1", "o3", "o4"}) {
    if (m.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

bool isContextOverflowMessage(const std::string& message) {
  // Lower-cased first so English needles match any case; in UTF-16, followedWithin counts gaps in
  // units, one per Chinese character.
  const std::u16string s = js::toUtf16(js::asciiLower(message));
  for (const char16_t* needle : {u"maximum context length", u"context length", u"prompt is too long",
                                 u"too many tokens", u"context_window"}) {
    if (s.find(needle) != std::u16string::npos) return true;
  }
  return followedWithin(s, u"exceed", u"token", 20) || followedWithin(s, u"超出", u"上下文", 6) ||
         followedWithin(s, u"上下文", u"超出", 6);
}

Result<std::string> requireApiKey(App& app, const Provider& provider) {
  auto key = loadApiKey(app, provider.id);
  if (!key.ok()) return key.takeError();
  // An empty key is allowed only when the base URL is a loopback address.
  if (key->empty() && !isLoopbackUrl(provider.baseUrl)) {
    return err("未配置 [" + provider.label + "] 的 API Key，请到「设置」填写");
  }
  return std::move(key.value());
}

Result<std::string> chatComplete(App& app, const std::vector<ChatMessage>& messages,
                                      const ChatOptions& options) {
  // Cleared first, so a caller sees "" when the service gives no reason.
  if (options.finishReason) options.finishReason->clear();
  Provider provider;
  if (options.providerOverride) {
    // The provider is copied at the start, so the whole call uses the same settings.
    provider = *options.providerOverride;
  } else {
    auto active = getActiveProvider(app);
    if (!active.ok()) return active.takeError();
    if (!active.value()) return err("未配置 LLM Provider，请到「设置」添加");
    provider = std::move(**active);
  }
  auto key = requireApiKey(app, provider);
  if (!key.ok()) return key.takeError();
  const TransportLimits limits = modelState(app).limits;

  auto r = provider.isAnthropic() ? anthropicChat(app, provider, *key, messages, options, limits)
                                  : openAiChat(app, provider, *key, messages, options, limits);
  if (r.ok()) return r;
  Error& e = r.failure();
  // Halving applies only to non-cancelled failures whose message reads as an overflow, and only
  // while the window is above 8192.
  if (e.isCancelled() || provider.maxContextTokens <= kSmallestHalvedWindow ||
      !isContextOverflowMessage(e.message)) {
    return std::move(e);
  }
  // Worked: 128000 becomes 64000; 12000 becomes 8192, not 6000.
  const int64_t window = std::max(kSmallestHalvedWindow, provider.maxContextTokens / 2);
  auto stored = storeContextOverflow(app, provider.id, window);
  if (!stored.ok()) return stored.takeError();
  Error out = serviceError("输入超出模型上下文上限：已自动把「" + provider.label +
                                           "」的窗口调整为 " + js::groupDigits(window) +
                                           " tokens 并记住，请重新执行刚才的操作",
                                       e.isService() ? e.status : std::nullopt);
  // Text streamed before the failure is kept on the new error.
  out.partialText = std::move(e.partialText);
  return out;
}

}  // namespace qn
