// Lenient reading of model answers and the findings kept from a check path.
#include <gtest/gtest.h>

#include "pipeline/checks.h"
#include "assist/lenient_json.h"

namespace qn::pipeline {
namespace {

// Each case shows one rule of the lenient reading: prose and code fences around the array are
// skipped, trailing commas before a closing bracket or brace are dropped, a bracketed phrase that
// is not JSON ("[注意]") is passed over for the array after it, and a comma or bracket inside a
// string stays as it is. An object answer, an array cut off before its closing bracket, plain
// prose and reversed brackets all give no value.
TEST(LenientJson, FindsTheArray) {
  struct Case {
    const char* answer;
    const char* expected;  // dump of the parsed value, or nullptr for none
  } cases[] = {
      {"[]", "[]"},
      {"[1, 2]", "[1,2]"},
      {"结果如下：\n[{\"a\":1}]\n以上。", "[{\"a\":1}]"},
      {"```json\n[{\"a\": 1,},]\n```", "[{\"a\":1}]"},
      {"先说明[注意]一下：\n```\n[\"x\"]\n```\n完毕", "[\"x\"]"},
      {"[{\"a\": \"逗号,]在字符串里\",}]", "[{\"a\":\"逗号,]在字符串里\"}]"},
      {"{\"issues\": 1}", nullptr},               // an object, not an array
      {"[{\"severity\":\"high\",\"desc", nullptr},  // cut off before the bracket
      {"没有问题。", nullptr},
      {"] 反了 [", nullptr},
  };
  for (const auto& c : cases) {
    auto j = parseLenientJson(c.answer, JsonShape::Array);
    if (c.expected == nullptr) {
      EXPECT_FALSE(j.has_value()) << c.answer;
    } else {
      ASSERT_TRUE(j.has_value()) << c.answer;
      EXPECT_EQ(j->dump(), c.expected) << c.answer;
    }
  }
}

// The object shape skips the leading prose and drops the trailing commas at both levels, while an
// answer that is only an array is refused for this shape.
TEST(LenientJson, Objects) {
  auto j = parseLenientJson("好的：{\"k\": [1,2,], }", JsonShape::Object);
  ASSERT_TRUE(j.has_value());
  EXPECT_EQ(j->dump(), "{\"k\":[1,2]}");
  EXPECT_FALSE(parseLenientJson("[1]", JsonShape::Object).has_value());
}

// Of the six items only two survive. An unknown severity, a blank description, a non-object
// element and a missing severity each drop an item. A non-string location drops only that field.
// The description is kept under the key "issue", and the second argument becomes each finding's
// source. A lone object is not an array, so it yields no findings.
TEST(ReadFindings, KeepsOnlyWellFormedItems) {
  const auto f = readFindings(
      "[{\"severity\":\"high\",\"description\":\"年龄不符\",\"location\":\"十八岁\"},"
      " {\"severity\":\"critical\",\"description\":\"未知级别\"},"
      " {\"severity\":\"low\",\"description\":\"  \"},"
      " {\"severity\":\"medium\",\"description\":\"季节跳跃\",\"location\":3},"
      " \"不是对象\", {\"description\":\"缺级别\"}]",
      "时间线");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].toJson().dump(),
            Json({{"severity", "high"}, {"issue", "年龄不符"}, {"location", "十八岁"}, {"source", "时间线"}}).dump());
  EXPECT_EQ(f[1].severity, "medium");
  EXPECT_FALSE(f[1].location.has_value());
  EXPECT_TRUE(readFindings("{\"severity\":\"high\",\"description\":\"x\"}", "时间线").empty());
}

}  // namespace
}  // namespace qn::pipeline
