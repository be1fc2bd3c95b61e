// The memory build's stored run read back from texts an older build wrote
// or an author edited: each reads with defaults, as none, or as a clear
// error, and never throws.
#include <gtest/gtest.h>

#include "pipeline/memory_run.h"

namespace qn::pipeline {
namespace {

TEST(MemoryRunTest, WrittenRunReadsBackUnchanged) {
  MemoryRun run;
  run.projectId = "p1";
  run.chapterIds = {"c1", "c2", "c3"};
  run.next = 2;
  run.segmentFrom = 1;
  run.markFinal = true;
  run.status = "paused";
  run.failed = {{"c1", "第一章", 1, "正文为空"}, {"c9", "", std::nullopt, "章节不存在"}};
  run.built = 1;
  run.proposals = 4;
  run.chapterMsSum = 1234.5;
  run.chapterMsCount = 1;
  run.startedAt = 100;
  run.updatedAt = 200;
  run.pauseReason = "已达今日用量上限，已暂停";

  auto back = readMemoryRun(writeMemoryRun(run));
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(writeMemoryRun(**back), writeMemoryRun(run));
  EXPECT_EQ((*back)->failed[1].seqNo, std::nullopt);
  EXPECT_EQ((*back)->pauseReason, run.pauseReason);
}

TEST(MemoryRunTest, StoredTextsThatAreNoRunReadAsNone) {
  for (const char* text : {"", "not json", "[1,2]", "null", "{}", R"({"chapterIds":"c1"})",
                           R"({"next":1,"status":"paused"})"}) {
    auto run = readMemoryRun(text);
    ASSERT_TRUE(run.ok()) << text;
    EXPECT_FALSE(run->has_value()) << text;
  }
  // Nested past the parser's depth limit: refused, not a stack overflow.
  auto deep = readMemoryRun(std::string(100000, '['));
  ASSERT_TRUE(deep.ok());
  EXPECT_FALSE(deep->has_value());
}

TEST(MemoryRunTest, AChapterListWithSomethingOtherThanIdsIsAClearError) {
  for (const char* text : {R"({"chapterIds":["c1",2],"next":0})", R"({"chapterIds":[null]})",
                           R"({"chapterIds":[{"id":"c1"}]})"}) {
    auto run = readMemoryRun(text);
    ASSERT_FALSE(run.ok()) << text;
    EXPECT_EQ(run.error(), "已保存的记忆建立进度无法读取：章节列表中有无效的章节标识，请放弃这次进度后重新建立");
  }
}

TEST(MemoryRunTest, MissingOrMistypedFieldsReadAsDefaultsInRange) {
  struct Case {
    const char* stored;
    int64_t next, segmentFrom;
    const char* status;
    size_t failed;
    int64_t built, msCount;
    bool markFinal, startedAt;
  };
  const Case cases[] = {
      // An older build's run: only the list and the position.
      {R"({"projectId":"p","chapterIds":["a","b","c"],"next":1})", 1, 0, "paused", 0, 0, 0, false, false},
      // Every field of the wrong type.
      {R"({"chapterIds":["a","b"],"next":"1","segmentFrom":[],"markFinal":"yes","status":7,)"
       R"("failed":{"chapterId":"a"},"built":"3","proposals":null,"chapterMs":[1,2],"startedAt":"x"})",
       0, 0, "paused", 0, 0, 0, false, false},
      // Positions out of range are brought into it.
      {R"({"chapterIds":["a","b"],"next":99,"segmentFrom":-4,"status":"running"})", 2, 0, "running", 0, 0, 0,
       false, false},
      {R"({"chapterIds":["a","b"],"next":-1,"segmentFrom":5})", 0, 0, "paused", 0, 0, 0, false, false},
      {R"({"chapterIds":["a","b","c"],"next":2,"segmentFrom":3})", 2, 2, "paused", 0, 0, 0, false, false},
      // An unknown status: over when nothing is left to do.
      {R"({"chapterIds":["a"],"next":1,"status":"frozen"})", 1, 0, "done", 0, 0, 0, false, false},
      // Numbers written as floats, failures half there, negative counts.
      {R"({"chapterIds":["a","b"],"next":1.0,"markFinal":true,"built":-2,"startedAt":5.0,)"
       R"("failed":[3,{"chapterId":"a","seqNo":"1"},{}],"chapterMs":{"sum":"x","count":2}})",
       1, 0, "paused", 2, 0, 2, true, true},
  };
  for (const auto& c : cases) {
    auto read = readMemoryRun(c.stored);
    ASSERT_TRUE(read.ok()) << c.stored << ": " << read.error();
    ASSERT_TRUE(read->has_value()) << c.stored;
    const MemoryRun& run = **read;
    EXPECT_EQ(run.next, c.next) << c.stored;
    EXPECT_EQ(run.segmentFrom, c.segmentFrom) << c.stored;
    EXPECT_EQ(run.status, c.status) << c.stored;
    EXPECT_EQ(run.failed.size(), c.failed) << c.stored;
    EXPECT_EQ(run.built, c.built) << c.stored;
    EXPECT_EQ(run.chapterMsCount, c.msCount) << c.stored;
    EXPECT_EQ(run.markFinal, c.markFinal) << c.stored;
    EXPECT_EQ(run.startedAt.has_value(), c.startedAt) << c.stored;
    for (const auto& f : run.failed) EXPECT_EQ(f.seqNo, std::nullopt) << c.stored;
  }
}

}  // namespace
}  // namespace qn::pipeline
