// Retrieval of earlier passages: the keyword ranking on a small book (names,
// a place, a rare object, a common word, deleted chapters, another book, a
// book without passages), the fusion of two rankings, the hybrid search and
// its fallback when the embedding service fails, the index's queue (found at
// once, written after finalising), and a memory build without
// an embedding model whose passages a later context finds.
#include "pipeline/retrieval.h"

#include "common/utf8.h"
#include "db/locked.h"
#include "db/passage_index.h"
#include "pipeline/context.h"
#include "pipeline/finalize.h"
#include "pipeline/records.h"
#include "review_fixture.h"
#include "support/sql_rows.h"

namespace qn::test {
namespace {

// Paragraphs of one chapter, joined by blank lines; every one says 众人,
// so that pair is in most passages.
std::string body(std::initializer_list<const char*> paragraphs) {
  std::string out;
  for (const char* p : paragraphs) {
    if (!out.empty()) out += "\n\n";
    out += std::string(p) + "众人听罢，各自散去，院中只余风声。";
  }
  return out;
}

class RetrievalTest : public ReviewTest {
 protected:
  void SetUp() override {
    ReviewTest::SetUp();
    useFakeProvider(/*embeddings=*/false);
    ch[1] = addChapter(1, "寤生", body({"姜氏生庄公时难产，受了惊吓，于是给他取名寤生，从此厌恶他。",
                                         "姜氏偏爱小儿子共叔段，屡次请求武公立段为太子，武公始终不答应。"}));
    ch[2] = addChapter(2, "请制", body({"庄公即位，姜氏替段请求制邑。庄公说制邑是险要之地，虢叔曾死在那里。",
                                         "于是改封京城，人们称段为京城大叔。"}));
    ch[3] = addChapter(3, "祭仲", body({"祭仲进谏，说都城超过百雉是国家的祸害，先王的制度不许如此。",
                                         "庄公答道，多行不义必自毙，你姑且等着吧。"}));
    ch[4] = addChapter(4, "青铜鼎", body({"库房深处有一尊三足青铜鼎，鼎腹刻着先君的铭文，无人识得。",
                                           "看守的老人每夜擦拭一遍，从不许旁人靠近。"}));
    ch[5] = addChapter(5, "颍谷", body({"颍考叔在颍谷做封人，听说此事，便带着礼物来见庄公。",
                                         "庄公赐他饭食，考叔把肉留着不吃，说要带回去给母亲尝尝。"}));
    for (int i = 1; i <= 5; ++i) index(ch[i]);
  }

  void index(const std::string& chapterId) {
    auto stored = pipeline::indexChapterPassages(*app, projectId, chapterId, call(*app, "get_chapter", {{"id", chapterId}})["content"].get<std::string>());
    ASSERT_TRUE(stored.has_value());
  }

  pipeline::Retrieval retrieve(const std::string& project, const std::string& probe, int64_t k = 4) {
    return pipeline::retrievePassages(*app, project, probe, k, {});
  }

  static std::vector<std::string> chaptersOf(const pipeline::Retrieval& r) {
    std::vector<std::string> out;
    for (const auto& p : r.passages) out.push_back(p.chapterId);
    return out;
  }

  std::string ch[6];
};

TEST_F(RetrievalTest, KeywordRankingOnASmallBook) {
  // Another book whose chapter names the same people.
  const std::string other = call(*app, "create_project", {{"title", "别的书"}})["id"];
  const std::string otherChapter = call(*app, "create_chapter", {{"projectId", other}, {"title", "外传"}, {"seqNo", 1}})["id"];
  call(*app, "update_chapter",
       {{"chapter", {{"id", otherChapter}, {"content", body({"颍考叔与京城大叔在别的书里相遇，姜氏也在场。"})}}}});
  ASSERT_TRUE(pipeline::indexChapterPassages(*app, other, otherChapter, call(*app, "get_chapter", {{"id", otherChapter}})["content"].get<std::string>()).has_value());
  // A chapter deleted through the command, and passages left by a chapter
  // that is gone without the command.
  const std::string deleted = addChapter(6, "旧稿", body({"考叔在旧稿里说过的话，已经删掉了。"}));
  index(deleted);
  call(*app, "delete_chapter", {{"id", deleted}});
  ASSERT_TRUE(withDbLock(app->db.get(), [&](Database& db) {
                return storeChapterPassages(db, projectId, "gone-chapter", {{"考叔在不存在的章节里。众人听罢。", 0, 10}});
              }).ok());
  const std::string empty = call(*app, "create_project", {{"title", "空书"}})["id"];
  // Key details longer than the pairs a search ORs, none of whose pairs is
  // in any passage, before the name.
  std::string cycle;
  const char32_t stems[] = U"甲乙丙丁戊己庚辛壬癸";
  const char32_t branches[] = U"子丑寅卯辰巳午未申酉戌亥";
  for (int i = 0; i < 60; ++i) {
    utf8::append(cycle, stems[i % 10]);
    utf8::append(cycle, branches[i % 12]);
  }

  struct Case {
    const char* what;
    std::string project;
    std::string probe;
    std::vector<std::string> expected;  // chapters of the hits, best first
  };
  const std::vector<Case> cases = {
      {"names", projectId, "姜氏为大叔请封", {ch[2], ch[1]}},  // both names before one
      {"a place", projectId, "段到了制邑之后", {ch[2]}},
      {"a rare object", projectId, "有人打起了青铜鼎的主意", {ch[4]}},
      {"a common word only", projectId, "众人", {}},
      {"a deleted chapter", projectId, "考叔", {ch[5]}},
      {"a name after long key details", projectId, "本章纪年：" + cycle + "。颍考叔", {ch[5]}},
      {"another book's chapter", other, "寤生与祭仲", {}},
      {"a book with no passages", empty, "姜氏与大叔", {}},
  };
  for (const auto& c : cases) {
    const pipeline::Retrieval r = retrieve(c.project, c.probe);
    EXPECT_EQ(r.method, "lexical") << c.what;
    const auto got = chaptersOf(r);
    ASSERT_GE(got.size(), c.expected.size()) << c.what;
    // The expected chapters lead; nothing after them is from another book,
    // a deleted chapter or a passage that only shares the common word.
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(c.expected.size())), c.expected)
        << c.what;
    EXPECT_EQ(got.size(), c.expected.size()) << c.what << ": a passage matching nothing weighty came back";
  }

  // The report names the chapter and a snippet; the place opens the passage.
  const pipeline::Retrieval r = retrieve(projectId, "有人打起了青铜鼎的主意");
  const Json report = pipeline::retrievalReport(r);
  EXPECT_EQ(report["label"], "关键词");
  ASSERT_EQ(report["passages"].size(), 1u);
  EXPECT_EQ(report["passages"][0]["seqNo"], 4);
  EXPECT_EQ(report["passages"][0]["title"], "青铜鼎");
  const std::string snippet = report["passages"][0]["snippet"];
  EXPECT_EQ(snippet.rfind("库房深处有一尊三足青铜鼎", 0), 0u) << snippet;
  EXPECT_EQ(report["passages"][0]["from"], 0);
  EXPECT_GT(report["passages"][0]["to"].get<int64_t>(), 60);
}

TEST_F(RetrievalTest, RestoringAnEditedChapterWritesOnlyItsChangedPassages) {
  auto store = [&](const std::vector<StoredPassage>& passages) {
    ASSERT_TRUE(withDbLock(app->db.get(), [&](Database& db) {
                  return storeChapterPassages(db, projectId, ch[3], passages);
                }).ok());
  };
  auto rows = [&]() {
    return withDbLock(app->db.get(), [&](Database& db) {
      return queryRows(db, "SELECT id, place, text_from, text FROM passages WHERE ref_id = ?1 ORDER BY place", {ch[3]});
    });
  };
  store({{"祭仲进谏，说都城超过百雉是国家的祸害。", 0, 19}, {"庄公答道，多行不义必自毙。", 21, 34},
         {"你姑且等着吧。", 36, 43}});
  const Json before = *rows();
  // The middle passage rewritten, one passage added before it, the first
  // one moved: unchanged text keeps its row, in its new place and span.
  store({{"祭仲进谏，说都城超过百雉是国家的祸害。", 2, 21}, {"公子吕也来劝谏。", 23, 31},
         {"庄公答道，他自己会遭殃的。", 33, 46}, {"你姑且等着吧。", 48, 55}});
  const Json after = *rows();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0]["id"], before[0]["id"]);
  EXPECT_EQ(after[0]["text_from"], 2);
  EXPECT_EQ(after[3]["id"], before[2]["id"]);
  EXPECT_EQ(after[3]["place"], 3);
  EXPECT_EQ(after[1]["text"], "公子吕也来劝谏。");
  EXPECT_NE(after[2]["id"], before[1]["id"]);
  // The index holds exactly the stored text: the rewritten words are found,
  // the words taken out never come back.
  EXPECT_TRUE(withDbLock(app->db.get(), [&](Database& db) {
                return run(db, "INSERT INTO passage_text_index (passage_text_index) VALUES ('integrity-check')");
              }).ok());
  EXPECT_EQ(chaptersOf(retrieve(projectId, "公子吕说他自己会遭殃")), (std::vector<std::string>{ch[3], ch[3]}));
  EXPECT_TRUE(retrieve(projectId, "多行不义必自毙").passages.empty());
  // Stored again unchanged: nothing is written.
  const int64_t changes = sqlite3_total_changes(app->db->handle());
  store({{"祭仲进谏，说都城超过百雉是国家的祸害。", 2, 21}, {"公子吕也来劝谏。", 23, 31},
         {"庄公答道，他自己会遭殃的。", 33, 46}, {"你姑且等着吧。", 48, 55}});
  EXPECT_EQ(sqlite3_total_changes(app->db->handle()), changes);
}

TEST_F(RetrievalTest, QueuedPassagesAreFoundAtOnceAndWrittenAfterFinalising) {
  auto scalar = [&](const std::string& sql, const Params& params = {}) {
    return withDbLock(app->db.get(), [&](Database& db) { return queryScalar(db, sql, params); });
  };
  auto queued = [&] { return std::get<int64_t>(*scalar("SELECT COUNT(*) FROM passages_unindexed")); };
  auto inIndex = [&](const std::string& pair) {
    auto docs = scalar("SELECT doc FROM passage_text_vocab WHERE term = ?1", {pair});
    return docs.ok() && std::holds_alternative<int64_t>(*docs);
  };
  // The chapters stored in SetUp wait in the queue, none of them indexed;
  // the first search writes them and finds one.
  EXPECT_GT(queued(), 0);
  EXPECT_FALSE(inIndex("考叔"));
  EXPECT_EQ(chaptersOf(retrieve(projectId, "颍考叔")), std::vector<std::string>{ch[5]});
  EXPECT_EQ(queued(), 0);

  // Stored twice before anything wrote the index: the passage dropped while
  // queued never reaches it, and the index stays whole.
  auto store = [&](const std::vector<StoredPassage>& passages) {
    ASSERT_TRUE(withDbLock(app->db.get(), [&](Database& db) {
                  return storeChapterPassages(db, projectId, ch[3], passages);
                }).ok());
  };
  store({{"祭仲进谏。", 0, 5}, {"公子吕请除大叔。", 6, 14}});
  store({{"祭仲进谏。", 0, 5}, {"子封率车二百乘伐京。", 6, 16}});
  EXPECT_TRUE(retrieve(projectId, "公子吕").passages.empty());
  EXPECT_EQ(chaptersOf(retrieve(projectId, "子封伐京")), std::vector<std::string>{ch[3]});
  EXPECT_TRUE(withDbLock(app->db.get(), [&](Database& db) {
                return run(db, "INSERT INTO passage_text_index (passage_text_index) VALUES ('integrity-check')");
              }).ok());

  // Finalising queues the chapter's passages, and the finalise job has
  // written them by the time it ends, with no search.
  answer([](Ask kind, const RecordedRequest&) { return textReply(kind == Ask::Extraction ? "[]" : "摘要"); });
  call(*app, "update_chapter", {{"chapter", {{"id", ch[2]}, {"content", body({"郑伯在鄢地打败了段。"})}}}});
  auto chapter = pipeline::loadChapter(*app, ch[2]);
  ASSERT_TRUE(chapter.ok()) << chapter.error();
  ASSERT_TRUE(pipeline::finalizeChapter(*app, projectId, *chapter).ok());
  EXPECT_GT(queued(), 0);
  const Json done = runTask("start_finalize", {{"projectId", projectId}, {"chapterId", ch[2]}});
  ASSERT_EQ(done["status"], "done") << done.dump();
  EXPECT_EQ(queued(), 0);
  EXPECT_TRUE(inIndex("鄢地"));
}

TEST(Fusion, ReciprocalRankOrderOfTwoRankings) {
  // a: 1/61 + 1/62, c: 1/63 + 1/61, b: 1/62, e: 1/63, d: 1/64.
  EXPECT_EQ(pipeline::fuseRankings({{"a", "b", "c", "d"}, {"c", "a", "e"}}, 10),
            (std::vector<std::string>{"a", "c", "b", "e", "d"}));
  EXPECT_EQ(pipeline::fuseRankings({{"a", "b", "c", "d"}, {"c", "a", "e"}}, 2), (std::vector<std::string>{"a", "c"}));
  // Equal scores: the earlier ranking's first wins.
  EXPECT_EQ(pipeline::fuseRankings({{"x", "y"}, {"y", "x"}}, 2), (std::vector<std::string>{"x", "y"}));
  EXPECT_TRUE(pipeline::fuseRankings({{}, {}}, 4).empty());
}

TEST_F(RetrievalTest, HybridWithVectorsAndKeywordsAloneWhenTheEmbeddingServiceFails) {
  removeProviders();
  useFakeProvider(/*embeddings=*/true);
  for (int i = 1; i <= 5; ++i) index(ch[i]);  // now with vectors too
  pipeline::Retrieval r = retrieve(projectId, "颍考叔带着礼物来见庄公");
  EXPECT_EQ(r.method, "hybrid");
  EXPECT_TRUE(r.note.empty());
  ASSERT_FALSE(r.passages.empty());
  EXPECT_EQ(r.passages.front().chapterId, ch[5]);
  EXPECT_EQ(r.passages.size(), 4u);  // the vector ranking fills k
  for (const auto& p : r.passages) EXPECT_FALSE(p.title.empty()) << p.text;

  // The key expired mid-book: the keyword hits still serve, and say why.
  fake.setHandler(FakeRoute::Embeddings,
                  [](const RecordedRequest&) { return FakeReply::json({{"error", {{"message", "quota"}}}}, 429); });
  r = retrieve(projectId, "颍考叔带着礼物来见庄公");
  EXPECT_EQ(r.method, "lexical");
  EXPECT_NE(r.note.find("向量检索未成功"), std::string::npos) << r.note;
  ASSERT_FALSE(r.passages.empty());
  EXPECT_EQ(r.passages.front().chapterId, ch[5]);
}

TEST_F(RetrievalTest, MemoryBuildWithoutAnEmbeddingModelFeedsALaterContext) {
  // A fresh book, built with a provider that has no embedding model.
  projectId = call(*app, "create_project", {{"title", "郑伯克段"}})["id"];
  answer([](Ask kind, const RecordedRequest&) { return textReply(kind == Ask::Extraction ? "[]" : "摘要"); });
  const std::string early = addChapter(1, "请京", body({"姜氏替共叔段请求京城，庄公答应了，人们称他京城大叔。"}));
  addChapter(2, "闲篇", body({"城外的柳树发了新芽，河水涨了三尺。"}));
  const std::string next = addChapter(3, "克段", "");
  const Json done = runTask("start_memory_build", {{"projectId", projectId}});
  ASSERT_EQ(done["status"], "done") << done.dump();
  EXPECT_TRUE(fake.requests(FakeRoute::Embeddings).empty());

  setOutline(next, "大叔修缮城郭，准备袭击郑都", "姜氏将为内应");
  const Json pkg = call(*app, "assemble_context", {{"projectId", projectId}, {"chapterId", next}});
  const Json& retrieval = pkg["debug"]["retrieval"];
  EXPECT_EQ(retrieval["method"], "lexical");
  EXPECT_EQ(retrieval["label"], "关键词");
  ASSERT_EQ(retrieval["passages"].size(), 1u) << retrieval.dump();
  EXPECT_EQ(retrieval["passages"][0]["chapterId"], early);
  EXPECT_EQ(pkg["debug"]["vecHits"], 1);
  EXPECT_NE(pkg["userPrompt"].get<std::string>().find("…姜氏替共叔段请求京城"), std::string::npos);
}

}  // namespace
}  // namespace qn::test
