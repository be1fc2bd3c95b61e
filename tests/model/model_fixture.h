// A fixture for model-client tests: an app on a temporary database, the
// fake model service on loopback and time limits of milliseconds.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes/fake_model_service.h"
#include "kernel/commands.h"
#include "model/model_state.h"
#include "model/presets.h"
#include "model/providers.h"
#include "model/settings_io.h"
#include "support/test_app.h"

namespace qn::test {

// Each test gets a fresh app on its own temporary directory and its own fake service. Members are
// destroyed in reverse order, so app goes before fake and dir.
class ModelTest : public ::testing::Test {
 protected:
  // The limits are shortened so that timeout tests finish quickly. Streams go idle after 400 ms,
  // the watchdog checks every 50 ms, and JSON and list requests get 3 s.
  void SetUp() override {
    app = fileApp(dir.path());
    TransportLimits& l = modelState(*app).limits;
    l.streamIdleMs = 400;
    l.watchdogPeriodMs = 50;
    l.jsonTimeoutMs = 3000;
    l.listTimeoutMs = 3000;
  }

  // Tests that need the secret store check for a registered "secret_set" command and skip without
  // it.
  static bool secretsAvailable() { return commandRegistry().find("secret_set") != nullptr; }

  // An OpenAI-compatible provider on the fake service; `extra` is laid over.
  Provider addFakeProvider(const Json& extra = Json::object()) {
    // The base URL points at the fake service and ends in "/v1/" with a trailing slash.
    Json fields = {{"kind", "openai_compatible"},
                   {"label", "测试服务"},
                   {"base_url", fake.baseUrl() + "/v1/"},
                   {"chat_model", "fake-chat"},
                   {"embed_model", "fake-embedding-v1"},
                   {"max_context_tokens", 32000}};
    // Keys in extra replace the defaults, and new keys are added.
    for (auto it = extra.begin(); it != extra.end(); ++it) fields[it.key()] = it.value();
    auto rec = addProvider(*app, fields);
    // A failed add marks the test failed. A Provider parsed from an empty object is still
    // returned, so the caller keeps running.
    EXPECT_TRUE(rec.ok()) << (rec.ok() ? "" : rec.error());
    return providerFromJson(rec.ok() ? *rec : Json::object());
  }

  Provider addFakeAnthropic(const Json& extra = Json::object()) {
    Json fields = {{"kind", "anthropic"},     {"label", "Claude 测试"},
                   {"base_url", fake.baseUrl()}, {"chat_model", "claude-fake"},
                   {"embed_model", ""},       {"max_context_tokens", 200000}};
    for (auto it = extra.begin(); it != extra.end(); ++it) fields[it.key()] = it.value();
    // The Anthropic fields go in as extra, so they override every OpenAI-compatible default,
    // including kind and the empty embedding model.
    return addFakeProvider(fields);
  }

  TempDir dir;
  FakeModelService fake;
  std::unique_ptr<App> app;
};

}  // namespace qn::test
