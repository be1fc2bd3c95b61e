/*
 * Fetches a provider's model list, sorts and filters it, and keeps the cached list, chosen chat
 * model and context window in the settings. listProviderModels calls the provider's models
 * endpoint and orders ids with compareModelIds. refreshProviderModels builds on it: it may first
 * save a typed key, then caches the chat models under models.<id> and picks an embedding model
 * when the provider has none. orderModelsForDisplay re-sorts for showing, and the three context
 * setters write max_context_tokens and mark it automatic or manual.
 */
#include "model/model_list.h"

#include <algorithm>

#include "common/ids.h"
#include "common/jstext.h"
#include "common/utf8.h"
#include "model/catalog.h"
#include "model/providers.h"
#include "model/settings_io.h"
#include "model/transport.h"

namespace qn {

namespace {

// Caps the list body at 16 MiB; kListErrorExcerpt is the excerpt length handed to httpError for a
// failed status.
constexpr size_t kListMaxBytes = 16u << 20;
constexpr size_t kListErrorExcerpt = 200;

// Array position is the family rank: earlier families sort first, and an id matching none gets 17,
// after all of them.
const char* const kFamilies[] = {"qwen",    "deepseek", "glm",   "kimi",    "moonshot", "gemini",
                                 "gpt",     "claude",   "doubao", "grok",   "minimax",  "llama",
                                 "mistral", "ernie",    "hunyuan", "spark", "step"};
const char* const kNonChat[] = {"embed",      "rerank",    "whisper",  "tts",        "asr",
                                "speech",     "audio",     "dall-e",   "imagegen",   "image",
                                "video",      "wanx",      "paraformer", "sensevoice", "cosyvoice",
                                "moderation", "guard",     "stable-diffusion", "flux", "ocr"};
// Each id is checked in list order against all of these, so the first id containing any of them
// wins. With ids "a-large" then "b-v4", the result is "a-large".
const char* const kPreferredEmbed[] = {"v4", "3-large", "embedding-001", "qwen3-embedding-8b",
                                       "large"};

bool contains(const std::string& s, const char* needle) { return s.find(needle) != std::string::npos; }

bool isEmbedding(const std::string& id) { return contains(js::asciiLower(id), "embed"); }

bool isNonChat(const std::string& id) {
  const std::string l = js::asciiLower(id);
  return std::any_of(std::begin(kNonChat), std::end(kNonChat), [&](const char* k) { return contains(l, k); });
}

int familyRank(const std::string& id) {
  const std::string l = js::asciiLower(id);
  // 17 is the number of families. The first family found wins, so an id containing both "gpt" and
  // "qwen" ranks 0 as qwen.
  for (int i = 0; i < 17; ++i) {
    if (contains(l, kFamilies[i])) return i;
  }
  return 17;
}

// Primary weight of a character in the listing order.
int primaryWeight(char32_t c) {
  // Gives whitespace 0, punctuation 1 to 33 by its position in kPunct, control characters 90,
  // digits 100 to 109, letters 200 to 225 regardless of case, and everything else 1000 plus the
  // UTF-16 unit. Upper and lower case therefore tie at this level.
  static const std::string kPunct = "_-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";
  if (c == ' ' || c == '\t') return 0;
  if (c < 0x80) {
    const auto at = kPunct.find(static_cast<char>(c));
    if (at != std::string::npos) return 1 + static_cast<int>(at);
    if (c >= '0' && c <= '9') return 100 + static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'z') return 200 + static_cast<int>(c - 'a');
    if (c >= 'A' && c <= 'Z') return 200 + static_cast<int>(c - 'A');
    return 90;  // control characters
  }
  return 1000 + static_cast<int>(c);
}

std::vector<std::string> digitRuns(const std::string& id) {
  std::vector<std::string> out;
  for (char c : id) {
    const bool d = c >= '0' && c <= '9';
    // A new run starts whenever the digit/non-digit kind changes. "gpt-4o-mini" gives "gpt-", "4",
    // "o-mini".
    if (out.empty() || d != (out.back()[0] >= '0' && out.back()[0] <= '9')) out.emplace_back();
    out.back().push_back(c);
  }
  return out;
}

bool isDigitRun(const std::string& s) { return !s.empty() && s[0] >= '0' && s[0] <= '9'; }

// Compares two digit runs as numbers: <0, 0, >0.
int compareNumbers(const std::string& a, const std::string& b) {
  const auto ta = a.find_first_not_of('0');
  const auto tb = b.find_first_not_of('0');
  const std::string na = ta == std::string::npos ? "" : a.substr(ta);
  const std::string nb = tb == std::string::npos ? "" : b.substr(tb);
  // Leading zeros are dropped, so "007" equals "7". After that, the longer number is larger: "10"
  // beats "9" on length before any digit is compared.
  if (na.size() != nb.size()) return na.size() < nb.size() ? -1 : 1;
  return na.compare(nb);
}

// Piecewise order within a family: larger version numbers first.
int comparePieces(const std::string& a, const std::string& b) {
  const auto pa = digitRuns(a);
  const auto pb = digitRuns(b);
  const size_t n = std::max(pa.size(), pb.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string x = i < pa.size() ? pa[i] : "";
    const std::string y = i < pb.size() ? pb[i] : "";
    if (isDigitRun(x) && isDigitRun(y)) {
      const int c = compareNumbers(x, y);
      // Reversed so the larger number sorts first. "qwen3" precedes "qwen2.5" because 3 beats 2 at
      // the second piece.
      if (c != 0) return c > 0 ? -1 : 1;
      continue;
    }
    // Text pieces, or a number against text, compare by UTF-16 units. A missing piece is "", which
    // sorts first, so "gpt-4" precedes "gpt-4o".
    if (x != y) return js::toUtf16(x) < js::toUtf16(y) ? -1 : 1;
  }
  return 0;
}

std::string failureHint(const std::string& message) {
  const std::string l = js::asciiLower(message);
  // Status codes or key wording in the message pick the key hint. Any other failure gets the hint
  // that the service may not offer a model list.
  if (contains(l, "401") || contains(l, "403") || contains(l, "unauthorized") || contains(l, "api key")) {
    return "（Key 无效或未保存，请检查后重试）";
  }
  return "（该服务可能不支持模型列表接口，可继续使用快捷芯片）";
}

std::string textOf(const Json& item, const char* key) {
  auto it = item.find(key);
  return (it != item.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace

// The first pass compares primary weights over the common length only. The shorter id then wins,
// and only equal-length ids reach the case pass. "gpt-4" precedes "GPT-4o" on length, while "Gpt"
// and "gpt" differ only in the last pass, where lower case wins.
int compareModelIds(const std::string& a, const std::string& b) {
  const std::u16string ua = js::toUtf16(a);
  const std::u16string ub = js::toUtf16(b);
  const size_t n = std::min(ua.size(), ub.size());
  for (size_t i = 0; i < n; ++i) {
    const int wa = primaryWeight(ua[i]);
    const int wb = primaryWeight(ub[i]);
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  if (ua.size() != ub.size()) return ua.size() < ub.size() ? -1 : 1;
  for (size_t i = 0; i < n; ++i) {
    if (ua[i] == ub[i]) continue;
    // Same letter in another case: lower case first.
    const bool la = ua[i] >= 'a' && ua[i] <= 'z';
    const bool lb = ub[i] >= 'a' && ub[i] <= 'z';
    if (la != lb) return la ? -1 : 1;
    // Differences other than a lower-case letter against a non-lower-case one fall back to UTF-16
    // unit order.
    return ua[i] < ub[i] ? -1 : 1;
  }
  return 0;
}

Json modelEntriesJson(const std::vector<ModelEntry>& entries) {
  Json arr = Json::array();
  for (const auto& e : entries) {
    Json item = {{"id", e.id}};
    if (e.context) item["context"] = *e.context;
    arr.push_back(item);
  }
  return arr;
}

Result<std::vector<ModelEntry>> listProviderModels(const Provider& p, const std::string& key,
                                                        const TransportLimits& limits,
                                                        const CancelToken* signal) {
  HttpFetchOptions o;
  o.timeoutMs = limits.listTimeoutMs;
  o.maxBodyBytes = kListMaxBytes;
  o.signal = signal;
  std::string url;
  // Anthropic providers send the key in x-api-key to /v1/models. All others use a Bearer token on
  // /models.
  if (p.isAnthropic()) {
    url = trimBaseUrl(p.baseUrl) + "/v1/models";
    o.headers = {{"x-api-key", key},
                 {"anthropic-version", "2023-06-01"},
                 {"anthropic-dangerous-direct-browser-access", "true"}};
  } else {
    url = trimBaseUrl(p.baseUrl) + "/models";
    o.headers = {{"Authorization", "Bearer " + key}};
  }
  auto r = fetchWithConnectError(url, o);
  if (!r.ok()) return r.takeError();
  if (!r->ok()) return httpError("", r->status, r->body, kListErrorExcerpt);
  const Json doc = parseJsonOrDiscard(utf8::sanitize(r->body));
  if (doc.is_discarded()) return err("服务商返回的不是有效的 JSON");
  Json items = Json::array();
  // A list under data is used first, then one under models. Any other shape yields an empty list
  // rather than an error, and the caller then reports the empty list.
  if (doc.is_object()) {
    if (doc.contains("data") && doc["data"].is_array()) {
      items = doc["data"];
    } else if (doc.contains("models") && doc["models"].is_array()) {
      items = doc["models"];
    }
  }
  std::vector<ModelEntry> out;
  for (const auto& item : items) {
    if (!item.is_object()) continue;
    std::string id = textOf(item, "id");
    if (id.empty()) id = textOf(item, "name");
    // A "models/" prefix is removed, so "models/gemini-pro" lists as "gemini-pro". An id left
    // empty is skipped.
    if (id.rfind("models/", 0) == 0) id.erase(0, 7);
    if (id.empty()) continue;
    ModelEntry e{id, std::nullopt};
    // Only the first of these keys that is present and not null is considered. If its value is not
    // a number from 1 to below 9e15, later keys are not tried and the context stays unknown.
    for (const char* k : {"context_length", "max_model_len", "input_token_limit"}) {
      auto c = item.find(k);
      if (c == item.end() || c->is_null()) continue;
      if (c->is_number() && c->get<double>() >= 1 && c->get<double>() < 9e15) {
        e.context = static_cast<int64_t>(c->get<double>());
      }
      break;
    }
    out.push_back(std::move(e));
  }
  // The stable sort keeps the service's order for ids that compare equal.
  std::stable_sort(out.begin(), out.end(), [](const ModelEntry& a, const ModelEntry& b) {
    return compareModelIds(a.id, b.id) < 0;
  });
  return out;
}

std::vector<ModelEntry> chatModelsOnly(const std::vector<ModelEntry>& entries) {
  std::vector<ModelEntry> out;
  for (const auto& e : entries) {
    if (!isEmbedding(e.id) && !isNonChat(e.id)) out.push_back(e);
  }
  return out;
}

std::vector<std::string> embeddingModelsOnly(const std::vector<ModelEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) {
    if (isEmbedding(e.id)) out.push_back(e.id);
  }
  return out;
}

std::string pickEmbeddingModel(const std::vector<std::string>& ids) {
  for (const auto& id : ids) {
    const std::string l = js::asciiLower(id);
    for (const char* k : kPreferredEmbed) {
      if (contains(l, k)) return id;
    }
  }
  return ids.empty() ? std::string() : ids.front();
}

std::vector<ModelEntry> orderModelsForDisplay(const std::vector<ModelEntry>& entries,
                                              const std::string& recommended) {
  std::vector<ModelEntry> out = entries;
  std::stable_sort(out.begin(), out.end(), [&](const ModelEntry& a, const ModelEntry& b) {
    const bool ra = a.id == recommended;
    const bool rb = b.id == recommended;
    // The recommended id always sorts first, ahead of any family ordering.
    if (ra != rb) return ra;
    const int fa = familyRank(a.id);
    const int fb = familyRank(b.id);
    if (fa != fb) return fa < fb;
    return comparePieces(a.id, b.id) < 0;
  });
  return out;
}

Result<std::string> saveKeyChecked(App& app, const std::string& providerId, const std::string& input) {
  const std::string key = js::trim(input);
  if (key.empty()) return err("输入框为空");
  QN_TRY(saveApiKey(app, providerId, key));
  QN_ASSIGN_OR_RETURN(std::string back, loadApiKey(app, providerId));
  // The save counts only if the read-back value starts with the key's first 8 UTF-16 units, which
  // catches a store that drops or alters the value.
  if (back.empty() || back.rfind(js::utf16Prefix(key, 8), 0) != 0) {
    return err("保存后无法读回，Windows 凭据管理器可能异常");
  }
  return maskApiKey(key);
}

Result<ModelListRefresh> refreshProviderModels(App& app, const std::string& providerId,
                                                    const std::string& keyInput,
                                                    const CancelToken* signal) {
  ModelListRefresh out;
  // A typed key is saved first, and its outcome, success or failure, goes into keyMessage. A
  // failed save does not stop the refresh, which then uses whatever key is stored.
  if (!js::isBlank(keyInput)) {
    auto saved = saveKeyChecked(app, providerId, keyInput);
    out.keyMessage = saved.ok() ? "✓ Key 已保存并验证（" + *saved + "）" : "✗ 保存失败：" + saved.error();
  }
  auto found = findProvider(app, providerId);
  if (!found.ok()) return found.takeError();
  if (!found.value()) return notFoundError("找不到该模型服务");
  const Provider p = std::move(**found);

  // Failures after this point are normal answers with ok false and a message carrying a hint, not
  // errors.
  auto fail = [&](const std::string& message) {
    out.ok = false;
    out.message = "✗ 拉取失败：" + message + failureHint(message);
    return out;
  };
  auto key = loadApiKey(app, providerId);
  if (!key.ok()) return fail(key.error());
  // Loopback services are listed without a key. Any other provider without a stored key gets
  // needsKey and no request is sent.
  if (key->empty() && !isLoopbackUrl(p.baseUrl)) {
    out.needsKey = true;
    out.message = "✗ 该卡片尚未保存 API Key：请先在下方表单粘贴并点「保存 Key」，再回来拉取模型列表";
    return out;
  }
  auto listed = listProviderModels(p, *key, modelState(app).limits, signal);
  if (!listed.ok()) {
    // Only a cancel leaves as an error; every other listing failure becomes ok false with a hint.
    if (listed.failure().isCancelled()) return listed.takeError();
    return fail(listed.error());
  }
  if (listed->empty()) return fail("服务商返回了空列表");
  const auto chat = chatModelsOnly(*listed);
  const auto embeds = embeddingModelsOnly(*listed);
  // If filtering leaves no chat models, the full list is cached so the page still has entries. The
  // message then still counts chat models, which gives 0.
  out.cache = {{"items", modelEntriesJson(chat.empty() ? *listed : chat)}, {"ts", nowMs()}};
  auto written = settingSet(app, "models." + providerId, dumpJson(out.cache));
  if (!written.ok()) return fail(written.error());
  // An embedding model is chosen only when the provider has none yet, so a user's own choice is
  // never replaced.
  if (!embeds.empty() && p.embedModel.empty()) {
    auto updated = updateProvider(app, Json{{"id", providerId}, {"embed_model", pickEmbeddingModel(embeds)}});
    if (!updated.ok()) return fail(updated.error());
  }
  out.ok = true;
  out.message = "✓ 已获取 " + std::to_string(chat.size()) + " 个对话模型";
  if (!embeds.empty()) out.message += "、" + std::to_string(embeds.size()) + " 个 Embedding 模型";
  return out;
}

Json cachedProviderModels(App& app, const std::string& providerId) {
  auto text = settingGet(app, "models." + providerId);
  // A failed read, a missing setting, unparsable text or an empty items list all read as no cache,
  // returned as null.
  if (!text.ok() || !text.value()) return nullptr;
  Json cache = parseJsonOrDiscard(**text);
  if (!cache.is_object() || !cache.contains("items") || !cache["items"].is_array() ||
      cache["items"].empty()) {
    return nullptr;
  }
  return cache;
}

Result<Json> chooseChatModel(App& app, const std::string& providerId, const std::string& model) {
  const auto listed = listedContextWindow(app, providerId, model);
  // A context length from the cached list wins. Otherwise effectiveContextWindow supplies the
  // window for the model name.
  const int64_t window = listed ? *listed : effectiveContextWindow(app, model);
  QN_ASSIGN_OR_RETURN(
      Json rec, updateProvider(app, Json{{"id", providerId}, {"chat_model", model}, {"max_context_tokens", window}}));
  if (rec.is_null()) return notFoundError("找不到该模型服务");
  // Choosing a model marks the window as automatic, so a later choice may overwrite it again.
  QN_TRY(markContextAuto(app, providerId));
  return rec;
}

Result<Json> applyTypedChatModel(App& app, const std::string& providerId) {
  QN_ASSIGN_OR_RETURN(auto found, findProvider(app, providerId));
  if (!found) return notFoundError("找不到该模型服务");
  const auto listed = listedContextWindow(app, providerId, found->chatModel);
  const int64_t window = listed ? *listed : effectiveContextWindow(app, found->chatModel);
  // When the window already matches, nothing is written and the automatic/manual mark is left
  // unchanged.
  if (window == found->maxContextTokens) return found->record;
  QN_ASSIGN_OR_RETURN(Json rec, updateProvider(app, Json{{"id", providerId}, {"max_context_tokens", window}}));
  QN_TRY(markContextAuto(app, providerId));
  return rec;
}

Result<Json> setContextWindowManually(App& app, const std::string& providerId, const Json& value) {
  int64_t window = 0;
  if (value.is_number()) {
    const double d = value.get<double>();
    if (d >= 1 && d < 9e15) window = static_cast<int64_t>(d);
  } else if (value.is_string()) {
    // Leading digits of the typed text, as a number field gives them.
    const std::string t = js::trim(value.get<std::string>());
    // Follows how a number field reads typed text. For example, " +128k" trims to "+128k", skips
    // the plus and keeps "128". The 15-digit cap keeps std::stoll within int64 range.
    size_t i = (t.rfind('+', 0) == 0) ? 1 : 0;
    std::string digits;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9' && digits.size() < 15) digits.push_back(t[i++]);
    if (!digits.empty()) window = std::stoll(digits);
  }
  // Zero, negatives, non-numeric text and numbers outside 1 to below 9e15 all fall back to 32000.
  if (window <= 0) window = 32000;
  QN_ASSIGN_OR_RETURN(Json rec, updateProvider(app, Json{{"id", providerId}, {"max_context_tokens", window}}));
  if (rec.is_null()) return notFoundError("找不到该模型服务");
  QN_TRY(markContextManual(app, providerId));
  return rec;
}

}  // namespace qn
