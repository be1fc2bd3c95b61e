// The catalogue: the age rule, the checks on what the service sends, and
// how its entries reach the window lookup and the start-up fix-ups.
#include <gtest/gtest.h>

#include "common/ids.h"
#include "model/catalog.h"
#include "model_fixture.h"

namespace qn::test {
namespace {

class CatalogTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    modelState(*app).catalogBaseUrl = fake.baseUrl() + "/";
  }
  void syncedHoursAgo(int64_t hours) {
    ASSERT_TRUE(settingSet(*app, "catalog_synced_at", std::to_string(nowMs() - hours * 3600 * 1000)).ok());
  }
  std::string setting(const std::string& key) {
    auto v = settingGet(*app, key);
    return v.ok() && v.value() ? **v : std::string();
  }
};

TEST_F(CatalogTest, DownloadsAtMostOnceEvery168Hours) {
  fake.setHandler(FakeRoute::Catalog, [](const RecordedRequest&) {
    return FakeReply::json({{"context", {{"gpt-5", 272000}}}, {"migrations", Json::object()}});
  });
  syncedHoursAgo(100);
  EXPECT_FALSE(syncCatalog(*app).downloadAttempted);
  // "force" may be null, meaning not forced.
  auto r = commandRegistry().invoke(*app, "refresh_catalog", {{"force", nullptr}});
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["attempted"], false);
  EXPECT_TRUE(fake.requests(FakeRoute::Catalog).empty());

  syncedHoursAgo(169);
  const int64_t before = nowMs();
  const CatalogSync s = syncCatalog(*app);
  EXPECT_TRUE(s.downloaded);
  ASSERT_EQ(fake.requests(FakeRoute::Catalog).size(), 1u);
  EXPECT_EQ(fake.requests(FakeRoute::Catalog)[0].path, "/v1/catalog");
  EXPECT_GE(std::stoll(setting("catalog_synced_at")), before);
  EXPECT_EQ(setting("catalog_override"), "{\"context\":{\"gpt-5\":272000},\"migrations\":{}}");
  EXPECT_EQ(lookupContextWindow(*app, "GPT-5 "), 272000);
}

TEST_F(CatalogTest, FailedOrSlowDownloadsStillRecordTheAttempt) {
  modelState(*app).catalogBaseUrl = "http://127.0.0.1:1";
  const CatalogSync s = syncCatalog(*app);
  EXPECT_TRUE(s.downloadAttempted);
  EXPECT_FALSE(s.downloaded);
  EXPECT_FALSE(setting("catalog_synced_at").empty());

  modelState(*app).catalogBaseUrl = fake.baseUrl();
  modelState(*app).limits.listTimeoutMs = 150;
  FakeReply slow = FakeReply::json({{"context", {{"slow-model", 50000}}}});
  slow.headerDelayMs = 2000;
  fake.enqueue(FakeRoute::Catalog, slow);
  syncedHoursAgo(200);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(syncCatalog(*app).downloaded);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_GE(std::stoll(setting("catalog_synced_at")), nowMs() - 5000);
  EXPECT_FALSE(lookupContextWindow(*app, "slow-model").has_value());
}

TEST_F(CatalogTest, OnlyPlausibleEntriesAreKept) {
  const Json doc = {
      {"context",
       {{"ok-model", 65536}, {"tiny", 512}, {"huge", 30000000}, {"frac", 4096.5}, {"text", "8192"},
        {"", 8192}, {"Upper-Case", 9000}}},
      {"migrations", {{"old", "new"}, {"empty", ""}, {"num", 5}}},
      {"extra", true}};
  EXPECT_EQ(dumpJson(sanitizeCatalog(doc)),
            "{\"context\":{\"ok-model\":65536,\"Upper-Case\":9000},\"migrations\":{\"old\":\"new\"}}");
  applyCatalogOverride(*app, doc);
  EXPECT_EQ(lookupContextWindow(*app, "OK-MODEL"), 65536);
  EXPECT_FALSE(lookupContextWindow(*app, "upper-case").has_value());  // keys must be lower case
  EXPECT_EQ(effectiveMigrations(*app).at("old"), "new");
  EXPECT_EQ(effectiveMigrations(*app).at("gemini-2.5-flash"), "gemini-3.6-flash");
}

TEST_F(CatalogTest, PlainHttpCataloguesAreRefusedOffThisMachine) {
  modelState(*app).catalogBaseUrl = "http://catalog.example.invalid";
  const CatalogSync s = syncCatalog(*app, true);
  EXPECT_TRUE(s.downloadAttempted);
  EXPECT_FALSE(s.downloaded);
  EXPECT_FALSE(setting("catalog_synced_at").empty());
}

TEST_F(CatalogTest, OversizedAnswersAreIgnored) {
  std::string big = "{\"context\":{";
  for (int i = 0; i < 100000; ++i) big += "\"m" + std::to_string(i) + "\":65536,";
  big += "\"last\":65536}}";
  fake.enqueue(FakeRoute::Catalog, FakeReply::text(200, big));
  EXPECT_FALSE(syncCatalog(*app, true).downloaded);
  EXPECT_FALSE(lookupContextWindow(*app, "m1").has_value());
}

TEST_F(CatalogTest, StoredCatalogueAndRenamesApplyAtStartUp) {
  auto p = addFakeProvider({{"chat_model", "old-model"}, {"max_context_tokens", 5000}});
  ASSERT_TRUE(settingSet(*app, "catalog_override",
                         "{\"context\":{\"new-model\":77777},\"migrations\":{\"old-model\":\"new-model\"}}")
                  .ok());
  syncedHoursAgo(1);
  ASSERT_TRUE(markContextManual(*app, p.id).ok());
  syncCatalog(*app);
  ASSERT_TRUE(runProviderFixups(*app).ok());
  auto after = findProvider(*app, p.id);
  ASSERT_TRUE(after.ok() && after->has_value());
  EXPECT_EQ((*after)->chatModel, "new-model");
  EXPECT_EQ((*after)->maxContextTokens, 77777);
}

}  // namespace
}  // namespace qn::test
