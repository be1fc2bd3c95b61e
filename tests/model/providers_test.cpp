// Provider settings: the active provider, add/remove, manual windows and
// the start-up fix-ups, and the commands the settings page uses.
#include <gtest/gtest.h>

#include "model/catalog.h"
#include "model/model_list.h"
#include "model_fixture.h"

namespace qn::test {
namespace {

class ProvidersTest : public ModelTest {
 protected:
  // Gives nullopt when no provider is active, and records a test failure if the lookup itself
  // failed.
  std::optional<std::string> activeId() {
    auto a = getActiveProvider(*app);
    EXPECT_TRUE(a.ok());
    return a.ok() && a.value() ? std::optional<std::string>((*a)->id) : std::nullopt;
  }
  int64_t windowOf(const std::string& id) {
    auto p = findProvider(*app, id);
    // Gives -1 when the id names no provider, so a missing record cannot pass for a real window.
    return p.ok() && p->has_value() ? (*p)->maxContextTokens : -1;
  }
  // Writes the raw "providers" setting, bypassing addProvider, so tests can plant records with any
  // fields.
  void setProviders(const Json& list) { ASSERT_TRUE(settingSet(*app, "providers", dumpJson(list)).ok()); }
};

TEST_F(ProvidersTest, TheActiveProviderFallsBackToTheFirst) {
  EXPECT_FALSE(activeId().has_value());
  auto a = addFakeProvider({{"label", "甲"}});
  auto b = addFakeProvider({{"label", "乙"}});
  EXPECT_EQ(activeId(), a.id);  // the first added became active; the second did not
  // The stored id now names nobody, so the lookup falls back to the first provider.
  ASSERT_TRUE(setActiveProvider(*app, "prov_stale").ok());
  EXPECT_EQ(activeId(), a.id);
  ASSERT_TRUE(setActiveProvider(*app, b.id).ok());
  EXPECT_EQ(activeId(), b.id);
  // Removing the active provider hands the role to the remaining one.
  ASSERT_TRUE(removeProvider(*app, b.id).ok());
  EXPECT_EQ(activeId(), a.id);
  ASSERT_TRUE(removeProvider(*app, a.id).ok());
  EXPECT_FALSE(activeId().has_value());
  // Added while the stored id names nobody: the new one becomes active.
  auto c = addFakeProvider({{"label", "丙"}});
  // This reads the stored id itself, not the fallback, so it proves the new provider was written
  // as active.
  auto stored = storedActiveProviderId(*app);
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, c.id);
}

// After the active provider was removed its id must not linger and decide
// who becomes active when another provider is added.
TEST_F(ProvidersTest, AddingAfterRemovingTheActiveOneKeepsTheSuccessor) {
  auto a = addFakeProvider({{"label", "甲"}});
  auto b = addFakeProvider({{"label", "乙"}});
  ASSERT_TRUE(removeProvider(*app, a.id).ok());
  EXPECT_EQ(activeId(), b.id);
  // The removal stored b as active, so adding another provider does not change who is active.
  addFakeProvider({{"label", "丙"}});
  EXPECT_EQ(activeId(), b.id);
  EXPECT_EQ(*storedActiveProviderId(*app), b.id);
  // A stale id written by an earlier version does not decide either.
  ASSERT_TRUE(setActiveProvider(*app, "prov_gone").ok());
  addFakeProvider({{"label", "丁"}});
  EXPECT_EQ(activeId(), b.id);
}

TEST_F(ProvidersTest, UpdatesLayPatchesOverTheRecord) {
  auto p = addFakeProvider();
  // The patch names only chat_model, so the other fields keep their values. The returned record
  // still lists "id" first.
  auto r = updateProvider(*app, {{"id", p.id}, {"chat_model", "qwen-plus"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ((*r)["chat_model"], "qwen-plus");
  EXPECT_EQ((*r)["label"], "测试服务");
  EXPECT_EQ((*r).begin().key(), "id");
  // Changing the kind and giving a non-numeric window are both rejected.
  EXPECT_FALSE(updateProvider(*app, {{"id", p.id}, {"kind", "gemini"}}).ok());
  EXPECT_FALSE(updateProvider(*app, {{"id", p.id}, {"max_context_tokens", "big"}}).ok());
}

TEST_F(ProvidersTest, StartUpFixUpsCorrectWindowsButKeepManualOnes) {
  // p_auto is not manual and gets corrected. p_tiny is manual but below 1024. p_missing has no
  // window, so its "8k" name gives 8192.
  setProviders({
      {{"id", "p_auto"}, {"label", "a"}, {"chat_model", "deepseek-chat"}, {"max_context_tokens", 4000}},
      {{"id", "p_manual"}, {"label", "b"}, {"chat_model", "deepseek-chat"}, {"max_context_tokens", 50000}},
      {{"id", "p_tiny"}, {"label", "c"}, {"chat_model", "deepseek-chat"}, {"max_context_tokens", 1000}},
      {{"id", "p_missing"}, {"label", "d"}, {"chat_model", "moonshot-v1-8k"}},
      {{"id", "p_gemini"}, {"label", "e"}, {"chat_model", "gemini-2.5-flash"}, {"max_context_tokens", 30000}},
  });
  ASSERT_TRUE(settingSet(*app, "ctx_manual_ids", "[\"p_manual\",\"p_tiny\",\"p_gemini\"]").ok());
  // The manual list protects p_manual's 50000. It does not stop the gemini model from being
  // renamed and getting the new model's window.
  ASSERT_TRUE(runProviderFixups(*app).ok());
  EXPECT_EQ(windowOf("p_auto"), 128000);
  EXPECT_EQ(windowOf("p_manual"), 50000);
  EXPECT_EQ(windowOf("p_tiny"), 128000);   // below 1024 is always recomputed
  EXPECT_EQ(windowOf("p_missing"), 8192);
  EXPECT_EQ(windowOf("p_gemini"), 1000000);  // renamed even though manual
  auto g = findProvider(*app, "p_gemini");
  EXPECT_EQ((*g)->chatModel, "gemini-3.6-flash");
}

TEST_F(ProvidersTest, FixUpsSurviveBrokenSettings) {
  // An unparsable providers setting must not make the fix-ups fail.
  ASSERT_TRUE(settingSet(*app, "providers", "not json").ok());
  ASSERT_TRUE(runProviderFixups(*app).ok());
  setProviders({{{"id", "p1"}, {"label", "a"}, {"chat_model", "deepseek-chat"}, {"max_context_tokens", 5000}}});
  // With the manual list unreadable, no window is touched, so the uncorrected 5000 stays.
  ASSERT_TRUE(settingSet(*app, "ctx_manual_ids", "{broken").ok());
  ASSERT_TRUE(runProviderFixups(*app).ok());
  EXPECT_EQ(windowOf("p1"), 5000);  // the correction step was abandoned
}

TEST_F(ProvidersTest, AWindowFromTheServiceListSurvivesRestarts) {
  auto p = addFakeProvider();
  fake.setModels({{"data", {{{"id", "fake-chat"}, {"context_length", 65536}}}}});
  // The refresh caches the service's 65536 window for "fake-chat", and choosing that model takes
  // it from the cache.
  auto refreshed = commandRegistry().invoke(*app, "refresh_provider_models", {{"providerId", p.id}});
  ASSERT_TRUE(refreshed.ok()) << refreshed.error();
  ASSERT_TRUE(chooseChatModel(*app, p.id, "fake-chat").ok());
  EXPECT_EQ(windowOf(p.id), 65536);
  // The fix-ups keep a window that came from the service list instead of replacing it with a
  // guess.
  ASSERT_TRUE(runProviderFixups(*app).ok());
  EXPECT_EQ(windowOf(p.id), 65536);
}

TEST_F(ProvidersTest, TheContextWindowFieldMarksTheWindowManual) {
  auto p = addFakeProvider();
  for (const auto& [value, expected] : std::vector<std::pair<Json, int64_t>>{
           {Json("12000"), 12000}, {Json("abc"), 32000}, {Json(0), 32000}, {Json(64000), 64000}}) {
    auto r = commandRegistry().invoke(*app, "set_context_window", {{"providerId", p.id}, {"value", value}});
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(windowOf(p.id), expected) << dumpJson(value);
  }
  auto manual = contextManualIds(*app);
  // Four settings of the window leave the id in the manual list only once.
  EXPECT_EQ(*manual, std::vector<std::string>{p.id});
  ASSERT_TRUE(chooseChatModel(*app, p.id, "qwen-max").ok());  // choosing a model clears the mark
  EXPECT_TRUE(contextManualIds(*app)->empty());
  // Choosing "qwen-max" clears the manual mark, and the window is recomputed for the new model.
  EXPECT_EQ(windowOf(p.id), 131072);
}

TEST_F(ProvidersTest, CommandsManageProvidersWithoutEverReturningAKey) {
  // Records any failure against the command's name and returns a null Json, so the test can go on.
  auto call = [&](const std::string& name, const Json& args) {
    auto r = commandRegistry().invoke(*app, name, args);
    EXPECT_TRUE(r.ok()) << name << ": " << (r.ok() ? "" : r.error());
    return r.ok() ? *r : Json();
  };
  const Json presets = call("list_provider_presets", Json::object());
  ASSERT_EQ(presets.size(), 10u);
  const Json first = call("add_provider", {{"presetLabel", "DeepSeek"}});
  const Json second = call("add_provider", {{"presetLabel", "OpenAI"}, {"activate", true}});
  // The same preset cannot be added twice.
  auto dup = commandRegistry().invoke(*app, "add_provider", {{"presetLabel", "DeepSeek"}});
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "该预设已存在，可直接在上方卡片中修改配置");
  // "activate" may be null (not activated); a wrong type adds nothing.
  call("add_provider", {{"presetLabel", "Google Gemini"}, {"activate", nullptr}});
  auto wrong = commandRegistry().invoke(*app, "add_provider", {{"presetLabel", "Anthropic (Claude)"}, {"activate", "yes"}});
  ASSERT_FALSE(wrong.ok());
  Json view = call("list_providers", Json::object());
  // Passing "activate" true made the second provider active although the first was added before
  // it.
  EXPECT_EQ(view["activeProviderId"], second["id"]);
  EXPECT_EQ(view["providers"].size(), 3u);

  // The steps that follow need the secret store, so the skip comes only after the store-free
  // checks have run.
  if (!secretsAvailable()) GTEST_SKIP() << "secret store not built";
  const std::string id = first["id"];
  const std::string key = "sk-abcdef0123456789wxyz";
  // Surrounding spaces and the newline are removed before storing, and the mask is built from the
  // trimmed key.
  const Json saved = call("save_provider_key", {{"providerId", id}, {"key", "  " + key + "\n"}});
  EXPECT_EQ(saved["masked"], "sk-abc…wxyz");
  auto stored = loadApiKey(*app, id);
  EXPECT_EQ(*stored, key);  // trimmed
  view = call("list_providers", Json::object());
  EXPECT_EQ(view["status"][id]["keySaved"], true);
  EXPECT_EQ(view["status"][id]["keyMasked"], "sk-abc…wxyz");
  // The full key must not appear anywhere in the serialized view.
  EXPECT_EQ(dumpJson(view).find(key), std::string::npos);
  EXPECT_EQ(call("provider_key_status", {{"providerId", id}})["masked"], "sk-abc…wxyz");
  // The ideographic space counts as blank, so the input is treated as empty.
  auto empty = commandRegistry().invoke(*app, "save_provider_key", {{"providerId", id}, {"key", " \u3000"}});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "输入框为空");
  // A ten-character key is shown as a fixed word rather than partly revealed.
  EXPECT_EQ(maskApiKey("short-key1"), "已保存");

  call("remove_provider", {{"providerId", id}});
  EXPECT_EQ(*loadApiKey(*app, id), "");  // the key went with the provider
  EXPECT_EQ(call("list_providers", Json::object())["providers"].size(), 2u);
}

TEST_F(ProvidersTest, PlainHttpRemoteAddressesAreFlagged) {
  auto remote = addFakeProvider({{"label", "远端"}, {"base_url", "http://llm.example.com/v1"}});
  auto local = addFakeProvider();
  auto view = commandRegistry().invoke(*app, "list_providers", Json::object());
  ASSERT_TRUE(view.ok());
  // A plain-http base URL on a non-loopback host is flagged, while the fake on loopback is not.
  EXPECT_EQ((*view)["status"][remote.id]["insecureBaseUrl"], true);
  EXPECT_EQ((*view)["status"][local.id]["insecureBaseUrl"], false);
}

}  // namespace
}  // namespace qn::test
