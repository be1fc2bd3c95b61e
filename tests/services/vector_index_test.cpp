// The vector index on a real vec0 table: dimension changes, replacing a
// reference's passages, search scope, order and scores, and the passages of
// deleted chapters and books.
#include <gtest/gtest.h>

#include <cmath>

#include "kernel/commands.h"
#include "services/vector_index.h"
#include "support/test_app.h"

namespace qn {
namespace {

using test::call;
using test::callError;

// One passage in the shape vec_replace_chunks takes: its text and its embedding as a JSON array of
// numbers.
Json chunk(const std::string& text, const std::vector<double>& v) {
  return Json{{"text", text}, {"embedding", v}};
}

// A failed query is recorded as a test failure and returns -1, so a broken count cannot pass
// unnoticed.
int64_t count(App& app, const std::string& sql) {
  auto r = queryScalar(*app.db, sql);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::get<int64_t>(*r) : -1;
}

// vec_dim is stored as text, so tests compare with strings such as "1024". A failed query yields a
// default Param.
Param recordedDim(App& app) {
  auto r = queryScalar(*app.db, "SELECT value FROM app_settings WHERE key = 'vec_dim'");
  return r.ok() ? *r : Param{};
}

class VectorIndex : public ::testing::Test {
 protected:
  // Every fixture test starts from an in-memory app whose index has four dimensions, so all
  // vectors below have four components.
  void SetUp() override {
    app = test::memoryApp();
    call(*app, "ensure_vec_dim", {{"dim", 4}});
  }
  // All passages are filed under refType chapter, and project and ref pick which set is replaced.
  void replace(const std::string& project, const std::string& ref,
               const std::vector<Json>& chunks) {
    call(*app, "vec_replace_chunks",
         {{"projectId", project}, {"refType", "chapter"}, {"refId", ref}, {"chunks", Json(chunks)}});
  }
  Json search(const std::string& project, const std::vector<double>& q, int64_t k) {
    return call(*app, "vec_search", {{"projectId", project}, {"queryEmbedding", q}, {"k", k}});
  }
  // Keeps only the passage texts, in the order the search ranked them.
  std::vector<std::string> texts(const Json& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h["chunk_text"].get<std::string>());
    return out;
  }
  // Vector rows and metadata rows always match one to one.
  void expectNoOrphans() {
    // Equal counts catch a replace or delete that removed rows from one table but not the other.
    EXPECT_EQ(count(*app, "SELECT COUNT(*) FROM vec_chunks"),
              count(*app, "SELECT COUNT(*) FROM chunk_meta"));
  }
  std::unique_ptr<App> app;
};

TEST(VectorDim, CreatesKeepsAndRebuildsOnChange) {
  auto app = test::memoryApp();
  call(*app, "ensure_vec_dim", {{"dim", 1024}});
  EXPECT_EQ(recordedDim(*app), Param{std::string("1024")});
  std::vector<double> v(1024, 0.0);
  v[0] = 1;
  call(*app, "vec_replace_chunks", {{"projectId", "p"}, {"refType", "chapter"}, {"refId", "c"},
                                    {"chunks", Json::array({chunk("a", v)})}});

  // Asking again for the recorded dimension keeps the existing passage.
  call(*app, "ensure_vec_dim", {{"dim", 1024}});
  EXPECT_EQ(count(*app, "SELECT COUNT(*) FROM chunk_meta"), 1);

  // A different dimension empties both tables and records the new value. A search of the new
  // length then returns an empty array, not an error.
  call(*app, "ensure_vec_dim", {{"dim", 768}});
  EXPECT_EQ(recordedDim(*app), Param{std::string("768")});
  EXPECT_EQ(count(*app, "SELECT COUNT(*) FROM chunk_meta"), 0);
  EXPECT_EQ(count(*app, "SELECT COUNT(*) FROM vec_chunks"), 0);
  std::vector<double> w(768, 0.5);
  auto hits = call(*app, "vec_search", {{"projectId", "p"}, {"queryEmbedding", w}, {"k", 3}});
  EXPECT_EQ(hits, Json::array());
}

TEST_F(VectorIndex, UnreadableRecordedDimensionRebuilds) {
  struct Case {
    const char* stored;
    bool rebuilds;
  };
  // Only "4" and "+4" keep the index. An empty value, letters, trailing text, a leading space or a
  // decimal point all count as unreadable and force a rebuild.
  for (const Case c : {Case{"", true}, Case{"abc", true}, Case{"4x", true}, Case{" 4", true},
                       Case{"4.0", true}, Case{"+4", false}, Case{"4", false}}) {
    SCOPED_TRACE(c.stored);
    // Each case starts with a readable dimension and exactly one passage, since a rebuild in the
    // previous case emptied the index.
    call(*app, "ensure_vec_dim", {{"dim", 4}});
    replace("p", "c", {chunk("a", {1, 0, 0, 0})});
    ASSERT_TRUE(run(*app->db, "UPDATE app_settings SET value = ?1 WHERE key = 'vec_dim'",
                    {std::string(c.stored)})
                    .ok());
    call(*app, "ensure_vec_dim", {{"dim", 4}});
    EXPECT_EQ(count(*app, "SELECT COUNT(*) FROM chunk_meta"), c.rebuilds ? 0 : 1);
  }
}

TEST_F(VectorIndex, RefusesBadDimensionsAndFailedReadsWithoutDroppingAnything) {
  replace("p", "c", {chunk("a", {1, 0, 0, 0})});
  // Zero, a negative value and 8193 are refused before anything is dropped, while 4, 768 and 1024
  // are accepted in other tests.
  for (int64_t dim : {0, -1, 8193}) {
    EXPECT_NE(callError(*app, "ensure_vec_dim", {{"dim", dim}}).find("向量维度无效"),
              std::string::npos);
  }
  // Reading vec_dim fails while writing it would work: an error, not a
  // rebuild that empties every book's index.
  ASSERT_TRUE(app->db
                  ->exec("ALTER TABLE app_settings RENAME TO settings_real;"
                         "CREATE VIEW app_settings AS SELECT key, CASE WHEN key = 'vec_dim' "
                         "THEN abs(-9223372036854775807 - 1) ELSE value END AS value "
                         "FROM settings_real;"
                         "CREATE TRIGGER app_settings_ins INSTEAD OF INSERT ON app_settings "
                         "BEGIN INSERT OR REPLACE INTO settings_real (key, value) "
                         "VALUES (NEW.key, NEW.value); END;")
                  .ok());
  // Reading vec_dim through the view raises SQLite's integer overflow, from abs of the smallest
  // 64-bit integer, while the trigger still lets inserts through. The error comes back unchanged
  // and passage a stays searchable.
  EXPECT_EQ(callError(*app, "ensure_vec_dim", {{"dim", 4}}), "integer overflow");
  EXPECT_EQ(texts(search("p", {1, 0, 0, 0}, 5)), std::vector<std::string>{"a"});
}

TEST_F(VectorIndex, FailedRebuildRollsBackWhole) {
  replace("p", "c", {chunk("a", {1, 0, 0, 0})});
  // chunk_meta turned into a view: the rebuild's DROP TABLE fails after
  // vec_chunks was already dropped.
  ASSERT_TRUE(app->db->exec("ALTER TABLE chunk_meta RENAME TO meta_saved;"
                            "CREATE VIEW chunk_meta AS SELECT * FROM meta_saved;")
                  .ok());
  // The failed rebuild is undone as a whole: the vec_chunks row dropped first is back, and the
  // recorded dimension is still "4".
  EXPECT_FALSE(callError(*app, "ensure_vec_dim", {{"dim", 4}}).empty());
  EXPECT_EQ(count(*app, "SELECT COUNT(*) FROM vec_chunks"), 1);
  EXPECT_EQ(recordedDim(*app), Param{std::string("4")});
}

TEST_F(VectorIndex, ReplaceTouchesOnlyItsReferenceAndLeavesNoOrphans) {
  replace("p", "c1", {chunk("c1-a", {1, 0, 0, 0}), chunk("c1-b", {0, 1, 0, 0})});
  replace("p", "c2", {chunk("c2-a", {1, 1, 0, 0})});
  replace("q", "c1", {chunk("q-c1", {1, 0, 0, 0})});

  // Replacing p/c1 drops c1-a and c1-b but leaves p/c2 and q/c1. Against (1,1,1,1), c2-a scores
  // 2/(√2·2) ≈ 0.707 and c1-new 1/2 = 0.5, which fixes the order.
  replace("p", "c1", {chunk("c1-new", {0, 0, 1, 0})});
  EXPECT_EQ(texts(search("p", {1, 1, 1, 1}, 10)),
            (std::vector<std::string>{"c2-a", "c1-new"}));
  EXPECT_EQ(texts(search("q", {1, 0, 0, 0}, 10)), std::vector<std::string>{"q-c1"});
  expectNoOrphans();

  // An empty list returns 0 and removes the reference's passages. c2-a still comes back with
  // cosine 0.
  auto n = call(*app, "vec_replace_chunks",
                {{"projectId", "p"}, {"refType", "chapter"}, {"refId", "c1"},
                 {"chunks", Json::array()}});
  EXPECT_EQ(n, 0);
  EXPECT_EQ(texts(search("p", {0, 0, 1, 0}, 10)), std::vector<std::string>{"c2-a"});
  expectNoOrphans();
}

TEST_F(VectorIndex, FailedReplaceKeepsEarlierPassages) {
  replace("p", "c", {chunk("old", {1, 0, 0, 0})});
  // Each batch fails at a different point: a three-component vector after a good chunk, a
  // component of 1e39 beyond single precision, a chunk with no embedding, and a non-string text in
  // the second chunk.
  const std::vector<Json> bad = {
      Json::array({chunk("ok", {0, 1, 0, 0}), chunk("short", {1, 0, 0})}),
      Json::array({chunk("huge", {1e39, 0, 0, 0})}),
      Json::array({Json{{"text", "no vector"}}}),
      Json::array({chunk("ok", {0, 1, 0, 0}), Json{{"text", 1}, {"embedding", {1, 0, 0, 0}}}}),
  };
  // Vector write failures share one prefix, while shape errors name the chunk, counting from 1.
  const std::vector<std::string> prefixes = {"向量写入失败: ", "向量写入失败: ",
                                             "命令 vec_replace_chunks 的参数 chunks 第 1 项",
                                             "命令 vec_replace_chunks 的参数 chunks 第 2 项"};
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string e = callError(*app, "vec_replace_chunks",
                                    {{"projectId", "p"}, {"refType", "chapter"},
                                     {"refId", "c"}, {"chunks", bad[i]}});
    EXPECT_EQ(e.rfind(prefixes[i], 0), 0u) << e;
    // Each failure rolls back the whole replace, so old is still the only passage and a good first
    // chunk never lands.
    EXPECT_EQ(texts(search("p", {1, 0, 0, 0}, 5)), std::vector<std::string>{"old"});
    expectNoOrphans();
  }
}

TEST_F(VectorIndex, ScoresAreCosineWhateverTheLength) {
  // The lengths 2, 0.1 and 7 differ, yet against (30,0,0,0) the scores are the cosines 1, -1 and
  // 0, ranked highest first.
  replace("p", "c", {chunk("same", {2, 0, 0, 0}), chunk("opposite", {-0.1, 0, 0, 0}),
                     chunk("across", {0, 7, 0, 0})});
  auto hits = search("p", {30, 0, 0, 0}, 3);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0]["chunk_text"], "same");
  EXPECT_NEAR(hits[0]["score"].get<double>(), 1.0, 1e-6);
  EXPECT_NEAR(hits[1]["score"].get<double>(), 0.0, 1e-6);
  EXPECT_EQ(hits[2]["chunk_text"], "opposite");
  EXPECT_NEAR(hits[2]["score"].get<double>(), -1.0, 1e-6);
  // Comparing the dumps checks that a hit carries exactly these four fields.
  EXPECT_EQ(hits[0].dump(), Json({{"chunk_text", "same"}, {"ref_type", "chapter"},
                                  {"ref_id", "c"}, {"score", hits[0]["score"]}})
                                .dump());
}

TEST_F(VectorIndex, ReturnsTheKNearestOfTheProjectEvenWhenOthersAreNearer) {
  // Another book fills the space right around the query.
  std::vector<Json> near;
  // All 50 vectors of the other project lie within about 0.5 radians of the query.
  for (int i = 0; i < 50; ++i) near.push_back(chunk("other" + std::to_string(i), {1, 0.01 * i, 0, 0}));
  replace("other", "x", near);
  replace("p", "c", {chunk("far1", {0, 1, 0, 0}), chunk("far2", {-1, 0.2, 0, 0}),
                     chunk("far3", {0, 0, 1, 0.5}), chunk("far4", {0, 0, 0, 1})});

  // far1, far3 and far4 score 0 and far2 scores -1/√1.04 ≈ -0.98, yet three of them come back. So
  // the k nearest are chosen within the project, not filtered out of a global top k.
  auto hits = search("p", {1, 0, 0, 0}, 3);
  ASSERT_EQ(hits.size(), 3u);
  for (size_t i = 1; i < hits.size(); ++i) {
    EXPECT_GE(hits[i - 1]["score"].get<double>(), hits[i]["score"].get<double>());
  }
  for (const auto& t : texts(hits)) EXPECT_EQ(t.rfind("far", 0), 0u) << t;
  // k caps the count but never pads it: 10 gives the project's 4 passages, while k = 0 and an
  // unknown project give none.
  EXPECT_EQ(search("p", {1, 0, 0, 0}, 10).size(), 4u);
  EXPECT_EQ(search("p", {1, 0, 0, 0}, 0), Json::array());
  EXPECT_EQ(search("nobody", {1, 0, 0, 0}, 5), Json::array());
}

TEST_F(VectorIndex, KAboveTheExtensionLimitStillRanksTheWholeProject) {
  std::vector<Json> many;
  // The angles run from 0 to 4199 × 0.0007 ≈ 2.94 radians, so the expected ranking is simply the
  // index order.
  for (int i = 0; i < 4200; ++i) {
    // Angles below pi: the nearer to the query, the smaller the number.
    many.push_back(chunk(std::to_string(i), {std::cos(i * 0.0007), std::sin(i * 0.0007), 0, 0}));
  }
  replace("p", "c", many);
  replace("q", "c", {chunk("other", {1, 0, 0, 0})});
  // A k of 5000 returns all 4200 passages, from "0" to "4199", with q's passage kept out. A k of
  // 4100 returns exactly 4100.
  auto hits = search("p", {1, 0, 0, 0}, 5000);
  ASSERT_EQ(hits.size(), 4200u);
  EXPECT_EQ(hits[0]["chunk_text"], "0");
  EXPECT_EQ(hits[4199]["chunk_text"], "4199");
  for (size_t i = 1; i < hits.size(); ++i) {
    ASSERT_GE(hits[i - 1]["score"].get<double>(), hits[i]["score"].get<double>()) << i;
  }
  EXPECT_EQ(search("p", {1, 0, 0, 0}, 4100).size(), 4100u);
}

TEST_F(VectorIndex, SearchErrors) {
  replace("p", "c", {chunk("a", {1, 0, 0, 0})});
  // A negative k is refused by the parameter check, which names the command and the parameter.
  EXPECT_EQ(callError(*app, "vec_search",
                      {{"projectId", "p"}, {"queryEmbedding", {1, 0, 0, 0}}, {"k", -1}}),
            "命令 vec_search 的参数 k 不能为负数");
  // A query of the wrong length reports the engine's text without a prefix.
  const std::string e = callError(
      *app, "vec_search", {{"projectId", "p"}, {"queryEmbedding", {1, 0}}, {"k", 3}});
  EXPECT_EQ(e.find("查询失败"), std::string::npos) << e;

  // An app whose index was never created reports the prefixed query failure naming a dimension
  // mismatch or an uninitialised index.
  auto fresh = test::memoryApp();
  EXPECT_EQ(callError(*fresh, "vec_search",
                      {{"projectId", "p"}, {"queryEmbedding", {1, 0, 0, 0}}, {"k", 3}})
                .rfind("查询失败（向量维度不匹配或索引未初始化）: ", 0),
            0u);
}

TEST_F(VectorIndex, DeletingAChapterOrBookRemovesItsPassages) {
  // Real project and chapter ids are needed so that delete_chapter and delete_project can find
  // passages filed under them.
  auto project = call(*app, "create_project", {{"title", "书"}});
  const std::string pid = project["id"].get<std::string>();
  auto keep = call(*app, "create_chapter", {{"projectId", pid}, {"title", "一"}, {"seqNo", 1}});
  auto gone = call(*app, "create_chapter", {{"projectId", pid}, {"title", "二"}, {"seqNo", 2}});
  replace(pid, keep["id"].get<std::string>(), {chunk("keep", {1, 0, 0, 0})});
  replace(pid, gone["id"].get<std::string>(), {chunk("gone", {1, 0, 0, 0})});
  replace("other", "x", {chunk("other", {1, 0, 0, 0})});

  // Deleting a chapter removes only its own passages. Deleting the project removes the rest, and
  // the other project's single row stays.
  call(*app, "delete_chapter", {{"id", gone["id"]}});
  EXPECT_EQ(texts(search(pid, {1, 0, 0, 0}, 5)), std::vector<std::string>{"keep"});
  call(*app, "delete_project", {{"id", pid}});
  EXPECT_EQ(search(pid, {1, 0, 0, 0}, 5), Json::array());
  EXPECT_EQ(count(*app, "SELECT COUNT(*) FROM chunk_meta"), 1);
  expectNoOrphans();

  // Before the index exists, deletions work as before.
  auto fresh = test::memoryApp();
  // Deleting a project must also work when the vector tables were never created.
  auto p2 = call(*fresh, "create_project", {{"title", "书"}});
  call(*fresh, "delete_project", {{"id", p2["id"]}});
}

TEST(VectorMath, NormalisesInSinglePrecision) {
  // (3,4) is divided by its length 5, giving exactly 0.6f and 0.8f. A zero vector stays zero
  // instead of being divided by zero, and a vector of length 1e-13 comes back unchanged rather
  // than scaled to unit length.
  EXPECT_EQ(normalizeVector({3, 4}), (std::vector<float>{0.6f, 0.8f}));
  EXPECT_EQ(normalizeVector({0, 0, 0}), (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(normalizeVector({1e-13f, 0}), (std::vector<float>{1e-13f, 0}));
  const auto one = normalizeVector({1, 1, 1, 1});
  // The length here is 2, so each component is exactly 0.5.
  for (float x : one) EXPECT_EQ(x, 0.5f);
  // Each float becomes its four single-precision bytes, least significant first, so two floats
  // make eight bytes.
  const std::string blob = encodeVector({1.0f, -2.0f});
  EXPECT_EQ(blob, std::string("\x00\x00\x80\x3f\x00\x00\x00\xc0", 8));
}

}  // namespace
}  // namespace qn
