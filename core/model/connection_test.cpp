/*
 * Runs a connection check for one stored provider, reporting each step through progress, and
 * returns a ConnectionTestResult holding the outcome text. The order is fixed: a typed-in key is
 * saved and checked first, then the stored key is loaded, then a short chat request is timed, then
 * an embedding request runs if the provider has an embedding model. Most failures become a result
 * with ok false and a message. Lookup errors and cancellation are returned as errors instead.
 */
#include "model/connection_test.h"

#include <chrono>

#include "common/jstext.h"
#include "model/chat.h"
#include "model/embeddings.h"
#include "model/model_list.h"
#include "model/providers.h"
#include "model/settings_io.h"

namespace qn {

Result<ConnectionTestResult> runConnectionTest(App& app, const std::string& providerId,
                                                    const CancelToken& cancel,
                                                    const TestProgress& progress,
                                                    const std::string& keyInput) {
  auto report = [&](const char* step, const char* message) {
    if (progress) progress(step, message);
  };
  ConnectionTestResult out;
  auto found = findProvider(app, providerId);
  if (!found.ok()) return found.takeError();
  if (!found.value()) return notFoundError("找不到该模型服务");
  const Provider provider = std::move(**found);
  std::string masked = "未保存";
  // Returns a copy of out, so fields already set, such as keyMessage, travel with the failure;
  // masked reads as not saved until a stored key is found.
  auto failed = [&](const std::string& message) {
    out.ok = false;
    out.message = "✗ 连接失败（Key " + masked + "）：" + message;
    return out;
  };

  if (!js::isBlank(keyInput)) {
    report("key", "正在保存 Key…");
    auto saved = saveKeyChecked(app, providerId, keyInput);
    if (!saved.ok()) {
      out.keyMessage = "✗ 保存失败：" + saved.error();
      return failed(saved.error());
    }
    out.keyMessage = "✓ Key 已保存并验证（" + *saved + "）";
  }
  auto key = loadApiKey(app, providerId);
  if (!key.ok()) return failed(key.error());
  out.keySaved = !key->empty();
  // Returns before any request, with its own message instead of the failure prefix.
  if (key->empty() && !isLoopbackUrl(provider.baseUrl)) {
    out.message =
        "✗ 本地没有已保存的 Key：请在下方表单粘贴 Key 后点「保存 Key」；或粘贴后直接点「测试连接」，会自动保存";
    return out;
  }
  if (!key->empty()) masked = maskApiKey(*key);

  report("chat", "正在测试对话模型…");
  ChatOptions o;
  o.providerOverride = provider;
  // Temperature 0 and 16 tokens keep the probe short; chatComplete raises 16 to 8192 for a
  // thinking model.
  o.temperature = 0;
  o.maxTokens = 16;
  o.signal = &cancel;
  o.usage.kind = "connection_test";
  // Latency covers the whole chatComplete call, including provider and key handling.
  const auto start = std::chrono::steady_clock::now();
  auto chat = chatComplete(app, {{"user", "请只回复两个字母：OK"}}, o);
  out.latencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  if (!chat.ok()) {
    if (chat.failure().isCancelled()) return chat.takeError();
    return failed(chat.error());
  }

  std::string embedPart;
  // An embedding failure other than cancellation does not fail the test; it is appended to the
  // success message.
  if (!provider.embedModel.empty()) {
    report("embedding", "正在测试 Embedding…");
    auto vectors = embedTexts(app, {"连接测试"}, provider, &cancel);
    if (vectors.ok()) {
      // An empty vector list is reported as 0 dimensions.
      const size_t dims = vectors->empty() ? 0 : vectors->front().size();
      embedPart = "；Embedding ✓（" + std::to_string(dims) + " 维）";
    } else if (vectors.failure().isCancelled()) {
      return vectors.takeError();
    } else {
      embedPart = "；Embedding ✗ " + vectors.error();
    }
  }
  out.ok = true;
  out.message = "✓ Chat 连接成功 · 延迟 " + std::to_string(out.latencyMs) + "ms · 模型 " +
                (provider.chatModel.empty() ? std::string("未填写") : provider.chatModel) +
                " · Key " + masked + embedPart;
  return out;
}

}  // namespace qn
