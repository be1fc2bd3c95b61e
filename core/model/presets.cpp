/*
 * Holds the built-in provider presets and the model knowledge the settings code relies on. It
 * keeps a table of known context windows, a guess for unknown model ids, and the retired-id
 * migrations. It also turns a stored provider record into a Provider, makes new provider ids, and
 * checks base URLs. The preset list and the window table are each built once, on first use, and
 * then shared read-only.
 */
#include "model/presets.h"

#include <algorithm>
#include <unordered_map>

#include "common/ids.h"
#include "common/jstext.h"
#include "db/fields.h"
#include "model/url.h"

namespace qn {

namespace {

using Strings = std::vector<std::string>;

// Builds one preset record. When embedOptions is null the embed_model_options key is left out
// entirely, rather than stored as an empty array.
Json preset(const char* label, const char* kind, const char* baseUrl, const char* chat,
            const char* embed, int64_t window, const char* hint, const char* keyUrl,
            const Strings& chatOptions, const Strings* embedOptions) {
  Json p = Json::object();
  p["kind"] = kind;
  p["label"] = label;
  p["base_url"] = baseUrl;
  p["chat_model"] = chat;
  p["embed_model"] = embed;
  // Stored under the same key that providerFromJson reads back into maxContextTokens.
  p["max_context_tokens"] = window;
  p["key_hint"] = hint;
  p["key_url"] = keyUrl;
  p["chat_model_options"] = chatOptions;
  if (embedOptions != nullptr) p["embed_model_options"] = *embedOptions;
  return p;
}

// Preset order here is the order providerPresets returns, and presetByLabel takes the first label
// that matches. The embedding lists are locals that outlive every preset call below.
std::vector<Json> makePresets() {
  const Strings qwenEmbed{"text-embedding-v3", "text-embedding-v4"};
  const Strings glmEmbed{"embedding-3"};
  const Strings geminiEmbed{"gemini-embedding-001"};
  const Strings openaiEmbed{"text-embedding-3-small", "text-embedding-3-large"};
  const Strings siliconEmbed{"BAAI/bge-m3", "Qwen/Qwen3-Embedding-0.6B"};
  std::vector<Json> v;
  v.push_back(preset("阿里百炼（通义千问 Qwen）", kKindOpenAi,
                     "https://dashscope.aliyuncs.com/compatible-mode/v1", "qwen-plus",
                     "text-embedding-v3", 131072, "阿里云百炼控制台 → API-KEY 管理 → 创建 API Key",
                     "https://bailian.console.aliyun.com/?apiKey=1",
                     {"qwen3-max", "qwen-plus", "qwen-max", "qwen-turbo", "qwen-long",
                      "qwen2.5-72b-instruct", "qwen2.5-14b-instruct", "qwen2.5-7b-instruct"},
                     &qwenEmbed));
  // An empty embed model with null options: this preset offers no embedding choice.
  v.push_back(preset("DeepSeek", kKindOpenAi, "https://api.deepseek.com/v1", "deepseek-chat", "",
                     128000, "DeepSeek 开放平台 → API keys → 创建",
                     "https://platform.deepseek.com/api_keys", {"deepseek-chat", "deepseek-reasoner"},
                     nullptr));
  v.push_back(preset("智谱 GLM", kKindOpenAi, "https://open.bigmodel.cn/api/paas/v4", "glm-4.6",
                     "embedding-3", 200000,
                     "智谱开放平台 → API keys（glm-4.5-flash 免费，预算有限可先用它试水）",
                     "https://open.bigmodel.cn/usercenter/apikeys",
                     {"glm-4.6", "glm-4.5-air", "glm-4.5-flash", "glm-4-flash", "glm-4-long"},
                     &glmEmbed));
  v.push_back(preset("Moonshot (Kimi)", kKindOpenAi, "https://api.moonshot.cn/v1",
                     "kimi-k2-0905-preview", "", 262144, "Moonshot 开放平台 → API Key 管理",
                     "https://platform.moonshot.cn/console/api-keys",
                     {"kimi-k2-0905-preview", "kimi-k2-turbo-preview", "moonshot-v1-128k",
                      "moonshot-v1-32k", "moonshot-v1-8k"},
                     nullptr));
  // The only preset of kKindAnthropic; every other preset uses kKindOpenAi.
  v.push_back(preset("Anthropic (Claude)", kKindAnthropic, "https://api.anthropic.com",
                     "claude-sonnet-4-5-20250929", "", 200000, "Anthropic Console → API Keys",
                     "https://console.anthropic.com/settings/keys",
                     {"claude-sonnet-4-5-20250929", "claude-haiku-4-5-20251001",
                      "claude-opus-4-1-20250805", "claude-3-5-haiku-20241022"},
                     nullptr));
  v.push_back(preset("Google Gemini", kKindOpenAi,
                     "https://generativelanguage.googleapis.com/v1beta/openai", "gemini-3.6-flash",
                     "gemini-embedding-001", 1000000, "Google AI Studio → Get API key（有免费额度）",
                     "https://aistudio.google.com/app/apikey", {"gemini-3.6-flash", "gemini-3.6-pro"},
                     &geminiEmbed));
  v.push_back(preset("OpenAI", kKindOpenAi, "https://api.openai.com/v1", "gpt-5",
                     "text-embedding-3-small", 400000, "OpenAI Platform → API Keys",
                     "https://platform.openai.com/api-keys",
                     {"gpt-5", "gpt-5-mini", "gpt-4.1", "gpt-4.1-mini", "gpt-4o", "gpt-4o-mini"},
                     &openaiEmbed));
  v.push_back(preset("硅基流动 SiliconFlow（聚合）", kKindOpenAi, "https://api.siliconflow.cn/v1",
                     "deepseek-ai/DeepSeek-V3.1", "BAAI/bge-m3", 131072,
                     "一个 Key 可调用 DeepSeek / Qwen / GLM 等多家模型，部分小模型免费",
                     "https://cloud.siliconflow.cn/account/ak",
                     {"deepseek-ai/DeepSeek-V3.1", "Qwen/Qwen3-235B-A22B-Instruct-2507",
                      "moonshotai/Kimi-K2-Instruct", "THUDM/glm-4-9b-chat", "Qwen/Qwen3-8B",
                      "Qwen/Qwen2.5-7B-Instruct"},
                     &siliconEmbed));
  v.push_back(preset("OpenRouter（海外聚合）", kKindOpenAi, "https://openrouter.ai/api/v1",
                     "openai/gpt-5-mini", "", 400000,
                     "OpenRouter → Keys（一个 Key 调用全球各家模型）", "https://openrouter.ai/keys",
                     {"openai/gpt-5-mini", "anthropic/claude-sonnet-4-5", "google/gemini-3.6-flash",
                      "deepseek/deepseek-chat"},
                     nullptr));
  // The catch-all preset has no default chat model, no key page and no options. Its window of
  // 32000 equals guessContextWindow's fallback. Its base URL is on localhost, so isLoopbackUrl
  // accepts it.
  v.push_back(preset("自定义 (OpenAI 兼容)", kKindOpenAi, "http://localhost:11434/v1", "", "",
                     32000, "填写服务地址、模型名与 Key（本地部署如 Ollama 可留空 Key）", "", {},
                     nullptr));
  return v;
}

// Built once on first call, under C++ thread-safe static initialisation. The map is allocated and
// never freed, so it stays valid for the whole run. Keys are lower case because
// builtinContextWindow lowers the id before lookup.
const std::unordered_map<std::string, int64_t>& contextTable() {
  static const auto* table = [] {
    auto* m = new std::unordered_map<std::string, int64_t>();
    const std::vector<std::pair<int64_t, Strings>> rows = {
        {8192, {"moonshot-v1-8k"}},
        {32768,
         {"qwen2.5-14b-instruct", "qwen2.5-7b-instruct", "moonshot-v1-32k",
          "qwen/qwen2.5-7b-instruct"}},
        {128000,
         {"gpt-4o", "gpt-4o-mini", "deepseek-chat", "deepseek-reasoner", "glm-4-flash",
          "deepseek/deepseek-chat"}},
        {131072,
         {"qwen-max", "qwen-plus", "qwen-turbo", "qwen2.5-72b-instruct", "qwen2.5-32b-instruct",
          "glm-4.5-air", "glm-4.5-flash", "moonshot-v1-128k", "deepseek-ai/deepseek-v3.1",
          "qwen/qwen3-8b", "thudm/glm-4-9b-chat"}},
        {200000,
         {"claude-sonnet-4-5-20250929", "claude-haiku-4-5-20251001", "claude-opus-4-1-20250805",
          "claude-3-5-haiku-20241022", "glm-4.6", "anthropic/claude-sonnet-4-5"}},
        {256000, {"doubao-seed-1.6"}},
        {262144,
         {"qwen3-max", "kimi-k2-0905-preview", "kimi-k2-turbo-preview",
          "qwen/qwen3-235b-a22b-instruct-2507", "moonshotai/kimi-k2-instruct"}},
        {400000, {"gpt-5", "gpt-5-mini", "openai/gpt-5-mini"}},
        {1000000,
         {"gpt-4.1", "gpt-4.1-mini", "gemini-3.6-flash", "gemini-3.6-pro", "gemini-2.5-flash",
          "glm-4-long"}},
        {10000000, {"qwen-long"}},
    };
    // An id placed in two rows would keep the later row's window, because each assignment
    // overwrites.
    for (const auto& [window, ids] : rows) {
      for (const auto& id : ids) (*m)[id] = window;
    }
    return m;
  }();
  return *table;
}

// When s is shorter than p, compare looks at all of s, finds a difference and returns false.
bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Matches only ASCII 0 to 9, with no locale involved and no trouble from negative char values.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first "-" + 1..maxDigits digits + unit, followed by the end or by
// "-", "_" or "."; the number, or nothing.
std::optional<int64_t> sizeInName(const std::string& id, char unit, size_t maxDigits) {
  // Each '-' is tried in turn. For "moonshot-v1-128k" with unit 'k', the first '-' is followed by
  // 'v' and gives no digits, while the second yields 128 because the id ends right after 'k'.
  for (size_t i = 0; i < id.size(); ++i) {
    if (id[i] != '-') continue;
    size_t j = i + 1;
    while (j < id.size() && isDigit(id[j])) ++j;
    const size_t digits = j - i - 1;
    // The digit cap keeps stoll far from overflow. It also rejects long runs such as a date-like
    // "-20250929k".
    if (digits == 0 || digits > maxDigits) continue;
    if (j >= id.size() || id[j] != unit) continue;
    const size_t after = j + 1;
    // The unit must end a token, so "-8kb" is skipped, while "-8k", "-8k-x", "-8k_x" and "-8k.x"
    // all match.
    if (after < id.size() && id[after] != '-' && id[after] != '_' && id[after] != '.') continue;
    return std::stoll(id.substr(i + 1, digits));
  }
  return std::nullopt;
}

// Order matters. "qwen-long" and "qwen3-max" are tested before the plain "qwen" prefix, and
// "gpt-5" and "gpt-4.1" before "gpt". Ids like "o1-", "o3-" and "o4-" share the 128000 answer.
std::optional<int64_t> familyWindow(const std::string& id) {
  // These first two tests search anywhere in the id, so a vendor prefix such as "qwen/" still
  // matches. All the later tests look only at the start.
  if (id.find("qwen-long") != std::string::npos) return 10000000;
  if (id.find("qwen3-max") != std::string::npos) return 262144;
  if (startsWith(id, "qwen")) return 131072;
  if (startsWith(id, "glm")) return 131072;
  if (startsWith(id, "deepseek")) return 128000;
  if (startsWith(id, "kimi") || startsWith(id, "moonshot")) return 131072;
  if (startsWith(id, "gpt-5")) return 400000;
  if (startsWith(id, "gpt-4.1")) return 1000000;
  if (startsWith(id, "gpt") ||
      (id.size() >= 3 && id[0] == 'o' && (id[1] == '1' || id[1] == '3' || id[1] == '4') &&
       id[2] == '-')) {
    return 128000;
  }
  if (startsWith(id, "claude")) return 200000;
  if (startsWith(id, "gemini")) return 1000000;
  if (startsWith(id, "grok")) return 131072;
  if (startsWith(id, "doubao") || startsWith(id, "seed")) return 256000;
  if (startsWith(id, "llama") || startsWith(id, "meta")) return 128000;
  if (startsWith(id, "mistral") || startsWith(id, "mixtral") || startsWith(id, "ministral")) {
    return 128000;
  }
  if (startsWith(id, "minimax") || startsWith(id, "abab")) return 1000000;
  if (startsWith(id, "hunyuan")) return 256000;
  if (startsWith(id, "ernie")) return 128000;
  if (startsWith(id, "spark")) return 128000;
  if (startsWith(id, "step")) return 128000;
  return std::nullopt;
}


}  // namespace

// A record that is not an object gives a default Provider. A missing or non-numeric
// max_context_tokens leaves the Provider's default in place. The whole record is kept in p.record.
Provider providerFromJson(const Json& record) {
  Provider p;
  if (!record.is_object()) return p;
  p.id = fields::text(record, "id");
  p.kind = fields::text(record, "kind");
  p.label = fields::text(record, "label");
  p.baseUrl = fields::text(record, "base_url");
  p.chatModel = fields::text(record, "chat_model");
  p.embedModel = fields::text(record, "embed_model");
  auto it = record.find("max_context_tokens");
  if (it != record.end() && it->is_number()) {
    const double d = it->get<double>();
    // A negative value, NaN or anything from 9e15 up becomes 0. 9e15 lies below 2^53, so every
    // accepted double converts exactly. Fractions are truncated, so 131072.9 gives 131072.
    p.maxContextTokens = d >= 0 && d < 9e15 ? static_cast<int64_t>(d) : 0;
  }
  p.record = record;
  return p;
}

const std::vector<Json>& providerPresets() {
  // Built on first call under thread-safe static initialisation. The returned reference stays
  // valid for the rest of the run.
  static const std::vector<Json> presets = makePresets();
  return presets;
}

// Linear search. The pointer refers into the static preset vector and is null when no label
// matches.
const Json* presetByLabel(const std::string& label) {
  for (const auto& p : providerPresets()) {
    if (p["label"] == label) return &p;
  }
  return nullptr;
}

// Builds "prov_", then the current milliseconds in base 36, then "_" and five random base-36
// characters. For example, t = 1000 is 27·36 + 28, so the time part is "rs".
std::string newProviderId() {
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string time;
  int64_t t = nowMs();
  // do/while so that t = 0 still yields "0" instead of an empty time part.
  do {
    // Each remainder is inserted at the front, so the most significant digit ends up first.
    time.insert(time.begin(), digits[t % 36]);
    t /= 36;
  } while (t > 0);
  std::string rnd;
  // Bytes 252 to 255 are dropped, so a batch of eight may give fewer than five characters; the
  // loop then draws another batch.
  while (rnd.size() < 5) {
    unsigned char b[8];
    randomBytes(b, sizeof b);
    for (unsigned char c : b) {
      if (c < 252 && rnd.size() < 5) rnd.push_back(digits[c % 36]);  // 252 = 7 × 36: no bias
    }
  }
  return "prov_" + time + "_" + rnd;
}

// Exact lookup after trimming and lowering, so " GPT-4o " finds 128000. A prefix or near match
// returns nothing.
std::optional<int64_t> builtinContextWindow(const std::string& modelId) {
  const std::string id = js::asciiLower(js::trim(modelId));
  const auto& t = contextTable();
  auto it = t.find(id);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

// Tried in order: empty id gives 32000, then a "-<n>k" size, then a "-<n>m" size, then the family
// prefix, then 32000. For example, "moonshot-v1-128k" gives 128·1024 = 131072, and "foo-2k" gives
// 2048, which is below 4096 and so falls through. The built-in table is not consulted.
int64_t guessContextWindow(const std::string& modelId) {
  const std::string id = js::asciiLower(js::trim(modelId));
  if (id.empty()) return 32000;
  if (auto k = sizeInName(id, 'k', 4)) {
    const int64_t w = *k * 1024;
    if (w >= 4096 && w <= 2000000) return w;
  }
  if (auto m = sizeInName(id, 'm', 2)) {
    // With at most two digits, "-99m" would give 99,000,000, which is above the cap and falls
    // through to the family test.
    const int64_t w = *m * 1000000;
    if (w <= 20000000) return w;
  }
  if (auto f = familyWindow(id)) return *f;
  return 32000;
}

// Maps a retired model id to its replacement. Built once and shared read-only.
const std::map<std::string, std::string>& builtinMigrations() {
  static const std::map<std::string, std::string> m = {
      {"gemini-2.5-flash", "gemini-3.6-flash"},
      {"gemini-2.5-pro", "gemini-3.6-pro"},
  };
  return m;
}

// Lower-cases but does not trim, and matches substrings, so "thinking" and "reasoner-v2" both
// count.
bool isThinkingModel(const std::string& modelId) {
  const std::string id = js::asciiLower(modelId);
  return id.find("reasoner") != std::string::npos || id.find("think") != std::string::npos;
}

std::string trimBaseUrl(const std::string& baseUrl) {
  if (!baseUrl.empty() && baseUrl.back() == '/') return baseUrl.substr(0, baseUrl.size() - 1);
  return baseUrl;
}

// Only these three host spellings count. An unparseable URL gives false, and so does another
// loopback address such as 127.0.0.2.
bool isLoopbackUrl(const std::string& url) {
  auto p = parseUrl(url);
  if (!p) return false;
  return p->host == "localhost" || p->host == "127.0.0.1" || p->host == "[::1]";
}

}  // namespace qn
