// A small book on a real database file, and a model provider pointing at
// the fake model service, for the pipeline's tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "fakes/fake_model_service.h"
#include "kernel/commands.h"
#include "kernel/tasks.h"
#include "model/providers.h"
#include "support/test_app.h"

namespace qn::test {

// The chat messages of a recorded request.
inline std::string messageOf(const RecordedRequest& r, const char* role) {
  // Parses the recorded request body and returns the content of the first message whose role
  // matches; a body that is not an object or has no messages, or a role that never appears, gives
  // an empty string.
  const Json body = r.json();
  if (!body.is_object() || !body.contains("messages")) return {};
  for (const auto& m : body["messages"]) {
    if (m.value("role", "") == role) return m.value("content", "");
  }
  return {};
}

// A request counts as a check when its system message contains the checker's name, which lets
// tests pick check calls out of everything the fake service recorded.
inline bool isCheckRequest(const RecordedRequest& r) {
  return messageOf(r, "system").find("检查器") != std::string::npos;
}

// Each test gets a fresh temporary directory, an app on a database file inside it, and one project
// whose id later helpers pass to every command.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app = fileApp(dir.path());
    projectId = call(*app, "create_project", {{"title", "测试书"}})["id"];
  }
  void TearDown() override {
    // Jobs end before the fake service and the database go away.
    app->tasks.reset();
  }

  // The fake service as the active provider (loopback: no key needed).
  void useFakeProvider(bool embeddings = false, int64_t window = 32000) {
    // With embeddings off the embed model is an empty string, so the provider offers chat only;
    // the window becomes the provider's context limit.
    Json fields{{"kind", "openai_compatible"},
                {"label", "测试服务"},
                {"base_url", fake.baseUrl() + "/v1"},
                {"chat_model", "fake-chat"},
                {"embed_model", embeddings ? "fake-embed" : ""},
                {"max_context_tokens", window}};
    // A failed assertion here returns from this helper only, so the calling test carries on unless
    // it checks for fatal failures.
    auto added = addProvider(*app, fields);
    ASSERT_TRUE(added.ok()) << added.error();
    ASSERT_TRUE(setActiveProvider(*app, (*added)["id"].get<std::string>()).ok());
  }

  void removeProviders() {
    auto list = listProviders(*app);
    ASSERT_TRUE(list.ok());
    for (const auto& p : *list) ASSERT_TRUE(removeProvider(*app, p["id"].get<std::string>()).ok());
  }

  std::string addChapter(int seq, const std::string& title, const std::string& content,
                         const std::string& volumeId = "") {
    // The volume key is only sent when a volume is given; the content goes in a second update
    // because the create call here carries only title and order.
    Json args{{"projectId", projectId}, {"title", title}, {"seqNo", seq}};
    if (!volumeId.empty()) args["volumeId"] = volumeId;
    const std::string id = call(*app, "create_chapter", args)["id"];
    call(*app, "update_chapter", {{"chapter", {{"id", id}, {"content", content}}}});
    return id;
  }

  void setOutline(const std::string& chapterId, const std::string& outline, const std::string& keys) {
    call(*app, "update_chapter",
         {{"chapter", {{"id", chapterId}, {"outline", outline}, {"key_details", keys}}}});
  }

  std::string addCharacter(const std::string& name, Json extra = Json::object()) {
    Json item{{"project_id", projectId}, {"name", name}};
    // Extra fields are copied over the base item, so they can replace the name or project id.
    for (auto it = extra.begin(); it != extra.end(); ++it) item[it.key()] = it.value();
    call(*app, "upsert_character", {{"item", item}});
    // The id is found by listing characters and matching the name; with duplicate names the first
    // wins, and no match gives an empty string.
    for (const auto& c : call(*app, "list_characters", {{"projectId", projectId}})) {
      if (c["name"] == name) return c["id"];
    }
    return {};
  }

  void addWorld(const std::string& title, const std::string& category, const std::string& content,
                const std::string& state = "") {
    call(*app, "upsert_world_setting",
         {{"item",
           {{"project_id", projectId}, {"title", title}, {"category", category}, {"content", content},
            {"current_state", state}}}});
  }

  void setStyle(const Json& style) {
    Json item = style;
    // The template is saved with an empty project id, then found by name, the last listed match
    // winning.
    item["project_id"] = "";
    call(*app, "upsert_style_template", {{"item", item}});
    std::string id;
    for (const auto& s : call(*app, "list_style_templates")) {
      if (s["name"] == style["name"]) id = s["id"];
    }
    // The whole style_by_project value is replaced by a one-entry object, so any earlier project
    // binding is dropped.
    call(*app, "kv_set", {{"key", "style_by_project"}, {"value", Json{{projectId, id}}.dump()}});
  }

  // Starts a job and waits for its end; the final job state.
  Json runTask(const std::string& command, const Json& args) {
    // A command that fails to start adds a non-fatal failure and returns null instead of waiting.
    auto started = commandRegistry().invoke(*app, command, args);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error());
    if (!started.ok()) return Json();
    return tasksOf(*app).waitFor((*started)["id"].get<std::string>());
  }

  // Members are destroyed in reverse order, so the app goes first, then the fake service, then the
  // directory holding the database file.
  TempDir dir;
  FakeModelService fake;
  std::unique_ptr<App> app;
  std::string projectId;
};

}  // namespace qn::test
