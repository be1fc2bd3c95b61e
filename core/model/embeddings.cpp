/*
 * Sends all texts to the provider's /embeddings endpoint in one POST, records one usage row for
 * that request, and validates the answer's data list before returning vectors in input order. The
 * provider is the one the caller passes or, failing that, the active one. canEmbed is the single
 * gate shared by embedTexts and embeddingsAvailable, so both agree on which providers can embed.
 */
#include "model/embeddings.h"

#include <cmath>
#include <limits>

#include "model/chat.h"
#include "model/model_state.h"
#include "model/providers.h"
#include "model/transport.h"
#include "model/usage.h"

namespace qn {

namespace {

bool canEmbed(const Provider& p) { return p.kind == kKindOpenAi && !p.embedModel.empty(); }

// The vectors of an answer in index order, or nothing when it is not a
// well-formed answer for n inputs.
std::optional<std::vector<Embedding>> readVectors(const Json& data, size_t n) {
  if (data.size() != n) return std::nullopt;
  std::vector<Embedding> out(n);
  std::vector<bool> seen(n, false);
  size_t dim = 0;
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  for (const auto& item : data) {
    if (!item.is_object()) return std::nullopt;
    auto idx = item.find("index");
    auto emb = item.find("embedding");
    if (idx == item.end() || !idx->is_number_integer() || emb == item.end() || !emb->is_array()) {
      return std::nullopt;
    }
    const int64_t i = idx->get<int64_t>();
    // data.size() == n already holds, so requiring each index to be in 0..n−1 and unseen means
    // every index appears exactly once. For example, n = 3 with indices 0, 2, 2 fails at the
    // second 2, and index 3 fails as out of range.
    if (i < 0 || static_cast<size_t>(i) >= n || seen[i]) return std::nullopt;
    seen[i] = true;
    // The first vector fixes dim and every later one must match it. An empty vector fails even
    // when it comes first.
    if (emb->empty() || (dim != 0 && emb->size() != dim)) return std::nullopt;
    dim = emb->size();
    Embedding v;
    v.reserve(dim);
    for (const auto& x : *emb) {
      if (!x.is_number()) return std::nullopt;
      const double d = x.get<double>();
      // A finite double beyond float range would become infinity after the cast, so it fails here
      // instead of entering the vector.
      if (!std::isfinite(d) || std::fabs(d) > kFloatMax) return std::nullopt;
      v.push_back(static_cast<float>(d));
    }
    out[i] = std::move(v);
  }
  return out;
}

}  // namespace

Result<std::vector<Embedding>> embedTexts(App& app, const std::vector<std::string>& texts,
                                               const std::optional<Provider>& given,
                                               const CancelToken* signal, const UsageTag& tag) {
  Provider p;
  if (given) {
    p = *given;
  } else {
    auto active = getActiveProvider(app);
    if (!active.ok()) return active.takeError();
    if (!active.value()) return err("未配置 LLM Provider");
    p = std::move(**active);
  }
  if (!canEmbed(p)) {
    return err("[" + p.label + "] 未配置可用的 Embedding 模型，向量检索已跳过");
  }
  auto key = requireApiKey(app, p);
  if (!key.ok()) return key.takeError();
  // The key is required before the empty case returns. An empty list therefore still fails without
  // a key, but with a key it sends no request and returns no vectors.
  if (texts.empty()) return std::vector<Embedding>();
  const Json body = {{"model", p.embedModel}, {"input", texts}};
  const HttpHeaders headers = {{"Content-Type", "application/json"},
                               {"Authorization", "Bearer " + *key}};
  RequestUsage usage(app, p.label, p.embedModel, "embeddings", tag);
  usage.sent(std::vector<std::string_view>(texts.begin(), texts.end()));
  auto r = postJson(p.label, trimBaseUrl(p.baseUrl) + "/embeddings", headers, body,
                    modelState(app).limits.jsonTimeoutMs, signal);
  // prompt_tokens is tried before total_tokens, and the break stops total_tokens from overriding a
  // usable prompt_tokens. If neither is a non-negative integer, nothing is reported here.
  if (r.ok() && r->is_object() && r->contains("usage") && (*r)["usage"].is_object()) {
    const Json& u = (*r)["usage"];
    for (const char* k : {"prompt_tokens", "total_tokens"}) {
      if (u.contains(k) && u[k].is_number_integer() && u[k].get<int64_t>() >= 0) {
        usage.reportInput(u[k].get<int64_t>());
        break;
      }
    }
  }
  // The usage row is closed before the answer is checked, so a well-delivered but malformed answer
  // still counts as done. Cancellation is detected from either the failure itself or the caller's
  // token.
  usage.finish(r.ok() ? "done" : (r.failure().isCancelled() || isCancelled(signal)) ? "cancelled" : "failed");
  if (!r.ok()) return r.takeError();
  if (!r->is_object() || !r->contains("data") || !(*r)["data"].is_array()) {
    return err("[" + p.label + "] Embedding 响应缺少 data 列表");
  }
  auto vectors = readVectors((*r)["data"], texts.size());
  if (!vectors) return err("[" + p.label + "] Embedding 响应无效：向量数量、序号或数值不符");
  return std::move(*vectors);
}

bool embeddingsAvailable(App& app) {
  auto active = getActiveProvider(app);
  return active.ok() && active.value() && canEmbed(**active);
}

}  // namespace qn
