// Commands of the model service client: provider management for the
// settings page, model lists and the catalogue, the connection test and a
// plain chat call for scripts.
//
// None of them holds the database lock: they reach the settings through
// the registry per call, and some wait on the network for a long time. No
// command ever answers with an API key; saving one answers with its masked
// form, and reading one back (`secret_get`) is left to the command line.
#include <iostream>

#include "db/fields.h"
#include "kernel/commands.h"
#include "kernel/tasks.h"
#include "model/chat.h"
#include "model/usage.h"
#include "model/connection_test.h"
#include "model/embeddings.h"
#include "model/model_client.h"
#include "model/model_list.h"
#include "model/providers.h"
#include "model/settings_io.h"

namespace qn {

namespace {

using A = ArgType;


// Turns an absent provider into a not-found error, so the commands below can treat the returned
// Provider as present.
Result<Provider> requireProvider(App& app, const std::string& id) {
  QN_ASSIGN_OR_RETURN(auto found, findProvider(app, id));
  if (!found) return notFoundError("找不到该模型服务");
  return std::move(*found);
}

Result<Json> listPresets(App&, const Json&) {
  Json arr = Json::array();
  for (const auto& p : providerPresets()) arr.push_back(p);
  return arr;
}

Result<Json> listProvidersCmd(App& app, const Json&) { return providersView(app); }

Result<Json> startClient(App& app, const Json&) {
  // Start-up runs before the view is built, so the view reflects runProviderFixups.
  // catalogDownloaded is added on top of the usual view fields.
  QN_ASSIGN_OR_RETURN(CatalogSync sync, startModelClient(app));
  QN_ASSIGN_OR_RETURN(Json view, providersView(app));
  view["catalogDownloaded"] = sync.downloaded;
  return view;
}

Result<Json> addProviderCmd(App& app, const Json& args) {
  const std::string label = fields::text(args, "presetLabel");
  // Only known preset labels are accepted, and a preset can be added once: any stored provider
  // with the same label blocks a second copy.
  const Json* preset = presetByLabel(label);
  if (preset == nullptr) return err("未知的服务预设：" + label);
  QN_ASSIGN_OR_RETURN(auto list, listProviders(app));
  for (const auto& p : list) {
    if (p.value("label", Json()) == label) return err("该预设已存在，可直接在上方卡片中修改配置");
  }
  QN_ASSIGN_OR_RETURN(Json rec, addProvider(app, *preset));
  // A missing activate reads as false. Activation runs after the provider is stored, so if it
  // fails the new provider remains but the command returns the error.
  if (args.value("activate", false)) QN_TRY(setActiveProvider(app, rec["id"].get<std::string>()));
  return rec;
}

Result<Json> updateProviderCmd(App& app, const Json& args) {
  const Json& patch = args["patch"];
  // The patch must carry a string id. A null record from updateProvider means no provider had that
  // id.
  if (!patch.contains("id") || !patch["id"].is_string()) return err("缺少服务 id");
  QN_ASSIGN_OR_RETURN(Json rec, updateProvider(app, patch));
  if (rec.is_null()) return notFoundError("找不到该模型服务");
  return rec;
}

Result<Json> removeProviderCmd(App& app, const Json& args) {
  const std::string id = fields::text(args, "providerId");
  // The key goes first: a provider is never removed while its key stays.
  QN_TRY(deleteApiKey(app, id));
  QN_TRY(removeProvider(app, id));
  return Json(nullptr);
}

Result<Json> setActiveCmd(App& app, const Json& args) {
  const std::string id = fields::text(args, "providerId");
  // The provider must exist first, so an unknown id is never stored as the active one.
  QN_TRY(requireProvider(app, id));
  QN_TRY(setActiveProvider(app, id));
  return Json(nullptr);
}

Result<Json> saveKeyCmd(App& app, const Json& args) {
  const std::string id = fields::text(args, "providerId");
  QN_TRY(requireProvider(app, id));
  // saveKeyChecked trims the key, saves it, reads it back and returns the masked form. Only that
  // masked form goes back to the caller.
  QN_ASSIGN_OR_RETURN(std::string masked, saveKeyChecked(app, id, fields::text(args, "key")));
  return Json{{"masked", masked}};
}

Result<Json> deleteKeyCmd(App& app, const Json& args) {
  QN_TRY(deleteApiKey(app, fields::text(args, "providerId")));
  return Json(nullptr);
}

Result<Json> keyStatusCmd(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(std::string key, loadApiKey(app, fields::text(args, "providerId")));
  // An empty stored key counts as not saved, and masked is then null.
  return Json{{"saved", !key.empty()}, {"masked", key.empty() ? Json(nullptr) : Json(maskApiKey(key))}};
}

Result<Json> cachedModelsCmd(App& app, const Json& args) {
  return cachedProviderModels(app, fields::text(args, "providerId"));
}

Result<Json> refreshModelsCmd(App& app, const Json& args) {
  auto r = refreshProviderModels(app, fields::text(args, "providerId"), fields::text(args, "key"));
  if (!r.ok()) return r.takeError();
  // A refresh that fails at the service is a normal answer with ok false. Only a missing provider,
  // a failed lookup or a cancel comes back as an error.
  Json out = {{"ok", r->ok}, {"message", r->message}, {"needsKey", r->needsKey}};
  out["keyMessage"] = r->keyMessage.empty() ? Json(nullptr) : Json(r->keyMessage);
  // cache stays null unless a list was fetched and stored.
  out["models"] = r->cache.is_null() ? Json(nullptr) : r->cache;
  return out;
}

Result<Json> chooseModelCmd(App& app, const Json& args) {
  return chooseChatModel(app, fields::text(args, "providerId"), fields::text(args, "model"));
}

Result<Json> typedModelCmd(App& app, const Json& args) {
  return applyTypedChatModel(app, fields::text(args, "providerId"));
}

Result<Json> contextWindowCmd(App& app, const Json& args) {
  return setContextWindowManually(app, fields::text(args, "providerId"), args["value"]);
}

Result<Json> refreshCatalogCmd(App& app, const Json& args) {
  // A missing force reads as false.
  const CatalogSync sync = syncCatalog(app, args.value("force", false));
  return Json{{"attempted", sync.downloadAttempted}, {"downloaded", sync.downloaded}};
}

Result<Json> testConnectionCmd(App& app, const Json& args) {
  // The command form cannot be cancelled, because this token is never raised, and it reports no
  // progress. The task form below has both.
  CancelToken never;
  auto r = runConnectionTest(app, fields::text(args, "providerId"), never, nullptr, fields::text(args, "key"));
  if (!r.ok()) return r.takeError();
  Json out = {{"ok", r->ok}, {"message", r->message}, {"latencyMs", r->latencyMs},
              {"keySaved", r->keySaved}};
  out["keyMessage"] = r->keyMessage.empty() ? Json(nullptr) : Json(r->keyMessage);
  return out;
}

Result<std::vector<ChatMessage>> readMessages(const Json& arr) {
  std::vector<ChatMessage> out;
  // Every element must be an object with string role and content. The first bad element fails the
  // whole call before any request is sent.
  for (const auto& m : arr) {
    if (!m.is_object() || !m.contains("role") || !m["role"].is_string() || !m.contains("content") ||
        !m["content"].is_string()) {
      return invalidArgumentError("命令 chat_complete 的参数 messages 必须是 {role, content} 对象的数组");
    }
    const std::string role = m["role"].get<std::string>();
    if (role != "system" && role != "user" && role != "assistant") {
      return invalidArgumentError("命令 chat_complete 的消息角色无效：" + role);
    }
    out.push_back({role, m["content"].get<std::string>()});
  }
  return out;
}

Result<Json> chatCompleteCmd(App& app, const Json& args) {
  QN_ASSIGN_OR_RETURN(auto messages, readMessages(args["messages"]));
  ChatOptions o;
  if (args.contains("options") && args["options"].is_object()) {
    const Json& opt = args["options"];
    // A null temperature or max_tokens counts as absent and leaves the ChatOptions default in
    // place.
    if (opt.contains("temperature") && !opt["temperature"].is_null()) {
      if (!opt["temperature"].is_number()) return invalidArgumentError("命令 chat_complete 的选项 temperature 必须是数字");
      o.temperature = opt["temperature"].get<double>();
    }
    if (opt.contains("max_tokens") && !opt["max_tokens"].is_null()) {
      // max_tokens must be an integer above 0. A JSON float such as 100.0 is rejected, since it is
      // not an integer type.
      if (!opt["max_tokens"].is_number_integer() || opt["max_tokens"].get<int64_t>() <= 0) {
        return invalidArgumentError("命令 chat_complete 的选项 max_tokens 必须是正整数");
      }
      o.maxTokens = opt["max_tokens"].get<int64_t>();
    }
  }
  const std::string providerId = fields::text(args, "providerId");
  // An empty providerId leaves the choice to chatComplete. A given id must name an existing
  // provider.
  if (!providerId.empty()) {
    QN_ASSIGN_OR_RETURN(Provider p, requireProvider(app, providerId));
    o.providerOverride = std::move(p);
  }
  bool streamed = false;
  if (app.consoleStream) {
    // streamed records whether any delta reached the console, so the closing newline is written
    // only when text was echoed.
    o.onDelta = [&app, &streamed](const std::string& text) {
      streamed = true;
      app.consoleStream(text);
    };
  }
  auto r = chatComplete(app, messages, o);
  // The newline is written before the error check, so output that was echoed and then failed still
  // ends its line.
  if (streamed) app.consoleStream("\n");
  if (!r.ok()) return r.takeError();
  return Json(*r);
}

Result<Json> embedTextsCmd(App& app, const Json& args) {
  std::vector<std::string> texts;
  for (const auto& t : args["texts"]) {
    // Any non-string element rejects the request before a provider is looked up or anything is
    // sent.
    if (!t.is_string()) return invalidArgumentError("命令 embed_texts 的参数 texts 必须是字符串数组");
    texts.push_back(t.get<std::string>());
  }
  std::optional<Provider> provider;
  const std::string providerId = fields::text(args, "providerId");
  if (!providerId.empty()) {
    QN_ASSIGN_OR_RETURN(Provider p, requireProvider(app, providerId));
    provider = std::move(p);
  }
  auto r = embedTexts(app, texts, provider);
  if (!r.ok()) return r.takeError();
  Json out = Json::array();
  // Each vector is returned as a JSON array of numbers, in the same order as texts.
  for (const auto& v : *r) out.push_back(v);
  return out;
}

// The provider card's connection test as a task: cancellable, with its
// steps ("key", "chat", "embedding") as progress.
Result<Json> runConnectionTestTask(TaskContext& ctx) {
  const Json& a = ctx.args();
  // A missing or non-string key means none was typed, as with the command form's optional key.
  const std::string key = a.contains("key") && a["key"].is_string() ? a["key"].get<std::string>() : "";
  // The task's own token is passed, so cancelling the task stops the test. A cancel then comes
  // back as an error rather than as ok false.
  auto r = runConnectionTest(
      ctx.app(), a.at("providerId").get<std::string>(), *ctx.cancelToken(),
      [&ctx](const std::string& step, const std::string& message) { ctx.setProgress(step, message); },
      key);
  if (!r.ok()) return r.takeError();
  // Same fields as test_provider_connection returns, so the page reads both forms alike.
  return Json{{"ok", r->ok},
              {"message", r->message},
              {"latencyMs", r->latencyMs},
              {"keySaved", r->keySaved},
              {"keyMessage", r->keyMessage.empty() ? Json(nullptr) : Json(r->keyMessage)}};
}

void add(CommandRegistry& r, const char* name, std::vector<ArgDef> args, Handler h) {
  r.add({.name = name, .args = std::move(args), .usesDb = false, .handler = std::move(h)});
}

}  // namespace

void registerModelCommands(CommandRegistry& r) {
  registerUsageCommands(r);
  add(r, "list_provider_presets", {}, listPresets);
  add(r, "list_providers", {}, listProvidersCmd);
  add(r, "model_client_start", {}, startClient);
  add(r, "add_provider", {{"presetLabel", A::String}, {"activate", A::Boolean, true}}, addProviderCmd);
  add(r, "update_provider", {{"patch", A::Object}}, updateProviderCmd);
  add(r, "remove_provider", {{"providerId", A::String}}, removeProviderCmd);
  add(r, "set_active_provider", {{"providerId", A::String}}, setActiveCmd);
  add(r, "save_provider_key", {{"providerId", A::String}, {"key", A::String}}, saveKeyCmd);
  add(r, "delete_provider_key", {{"providerId", A::String}}, deleteKeyCmd);
  add(r, "provider_key_status", {{"providerId", A::String}}, keyStatusCmd);
  add(r, "get_provider_models", {{"providerId", A::String}}, cachedModelsCmd);
  add(r, "refresh_provider_models", {{"providerId", A::String}, {"key", A::String, true}},
      refreshModelsCmd);
  add(r, "choose_chat_model", {{"providerId", A::String}, {"model", A::String}}, chooseModelCmd);
  add(r, "apply_typed_chat_model", {{"providerId", A::String}}, typedModelCmd);
  add(r, "set_context_window", {{"providerId", A::String}, {"value", A::Any}}, contextWindowCmd);
  add(r, "refresh_catalog", {{"force", A::Boolean, true}}, refreshCatalogCmd);
  // The same test is also registered below as the connection_test task kind, which adds
  // cancellation and progress.
  add(r, "test_provider_connection", {{"providerId", A::String}, {"key", A::String, true}},
      testConnectionCmd);
  add(r, "chat_complete",
      {{"messages", A::Array}, {"options", A::Object, true}, {"providerId", A::String, true}},
      chatCompleteCmd);
  add(r, "embed_texts", {{"texts", A::Array}, {"providerId", A::String, true}}, embedTextsCmd);
  registerTaskKind(r, {.kind = "connection_test",
                       .args = {{"providerId", A::String}, {"key", A::String, true}},
                       .run = runConnectionTestTask});
}

}  // namespace qn
