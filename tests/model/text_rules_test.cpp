// The JavaScript text rules the model client relies on, the overflow
// patterns and the context-window tables.
#include <gtest/gtest.h>

#include "common/jstext.h"
#include "common/utf8.h"
#include "model/chat.h"
#include "model/presets.h"

namespace qn {
namespace {

TEST(TextRules, TrimAndBlankUseTheJavaScriptWhiteSpaceSet) {
  // U+3000 and U+FEFF are trimmed because JavaScript's trim treats them as white space.
  EXPECT_EQ(js::trim("\u3000\uFEFF a b \t\n"), "a b");
  EXPECT_EQ(js::trim("\u0085x\u0085"), "\u0085x\u0085");  // NEL is not white space here
  // U+2028 and the no-break space are blank too, and an empty string counts as blank.
  EXPECT_TRUE(js::isBlank(" \u3000\u2028\u00A0\uFEFF"));
  EXPECT_FALSE(js::isBlank("\u0085"));
  EXPECT_TRUE(js::isBlank(""));
}

TEST(TextRules, CutsCountUtf16UnitsAndKeepPairsWhole) {
  // The emoji lies outside the Basic Multilingual Plane. It takes two UTF-16 units and four UTF-8
  // bytes.
  const std::string s = "a😀b";  // 1 + 2 + 1 units
  EXPECT_EQ(js::utf16Length(s), 4u);
  EXPECT_EQ(js::utf16Prefix(s, 1), "a");
  EXPECT_EQ(js::utf16Prefix(s, 2), "a");  // would split the pair
  EXPECT_EQ(js::utf16Prefix(s, 3), "a😀");
  EXPECT_EQ(js::utf16Suffix(s, 2), "b");
  // Each CJK character is one UTF-16 unit although it takes three bytes.
  EXPECT_EQ(js::utf16Prefix("汉字汉字", 3), "汉字汉");
  // Offsets: a boundary gives its byte offset; inside the pair or past the
  // end gives none.
  EXPECT_EQ(js::utf16ByteOffset(s, 0), 0u);
  EXPECT_EQ(js::utf16ByteOffset(s, 1), 1u);
  EXPECT_EQ(js::utf16ByteOffset(s, 2), std::nullopt);
  // Unit 3 lies just after the emoji, at byte 1 + 4 = 5.
  EXPECT_EQ(js::utf16ByteOffset(s, 3), 5u);
  EXPECT_EQ(js::utf16ByteOffset(s, 4), 6u);
  EXPECT_EQ(js::utf16ByteOffset(s, 5), std::nullopt);
}

TEST(TextRules, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  // The truncated three-byte sequence E4 B8 becomes a single replacement, not one per byte.
  EXPECT_EQ(utf8::sanitize("a\xE4\xB8" "b"), "a\uFFFD" "b");
  // FF, C0 and 80 each fail on their own, so they give three replacements.
  EXPECT_EQ(utf8::sanitize("\xFF\xC0\x80"), "\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(utf8::sanitize("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
  EXPECT_EQ(utf8::sanitize("ok 汉"), "ok 汉");
  EXPECT_FALSE(utf8::isValid("abcdefgh\xE4"));
  // The first bad byte: the start of the sequence that goes wrong, also
  // after a run of ASCII read eight bytes at a time.
  EXPECT_EQ(utf8::firstInvalid("ok 汉"), std::string_view::npos);
  EXPECT_EQ(utf8::firstInvalid("abcdefgh\xE4"), 8u);
  // "a汉" takes 1 + 3 = 4 bytes. The E0 80 that follows is overlong, so the bad sequence starts at
  // 4.
  EXPECT_EQ(utf8::firstInvalid("a汉\xE0\x80\x80"), 4u);  // overlong
  EXPECT_EQ(utf8::firstInvalid("\xEF\xBF\xBD\x80"), 3u);  // U+FFFD itself is valid
}

TEST(TextRules, DigitsAreGroupedIndependentOfLocale) {
  // A comma goes between each group of three digits counted from the right, and numbers under 1000
  // stay bare.
  EXPECT_EQ(js::groupDigits(65536), "65,536");
  EXPECT_EQ(js::groupDigits(8192), "8,192");
  EXPECT_EQ(js::groupDigits(10000000), "10,000,000");
  EXPECT_EQ(js::groupDigits(512), "512");
}

TEST(OverflowMessages, MatchWithJavaScriptSemantics) {
  struct Case {
    const char* message;
    // Matching ignores case. In English the count is the characters between "exceed" and "token":
    // 15 passes and 31 fails. In Chinese, 6 characters between 超出 and 上下文 pass and 9 fail.
    bool overflow;
  } cases[] = {
      {"This model's Maximum Context Length is 8192 tokens", true},
      {"PROMPT IS TOO LONG: 210000 tokens", true},
      {"context_window_exceeded", true},
      {"Too Many Tokens", true},
      {"input exceeds the limit of tokens", true},             // gap of 15
      {"exceeded the very long limit of many tokens", false},  // gap of 31
      {"exceed\ntoken", false},                          // "." stops at a line break
      {"请求超出模型上下文长度", true},
      {"超出了允许的最大上下文", true},  // gap of 6 characters
      {"超出了允许的最大长度的上下文", false},
      {"上下文长度已超出", true},
      {"rate limit exceeded", false},
      {"HTTP 401: invalid api key", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isContextOverflowMessage(c.message), c.overflow) << c.message;
  }
}

TEST(ContextWindows, GuessFollowsNameSizeThenFamily) {
  struct Case {
    const char* id;
    int64_t window;
  } cases[] = {
      {"moonshot-v1-8k", 8192},
      {"foo-2k", 32000},          // below the 4096 floor, no family
      {"qwen-tiny-2k", 131072},   // floor, then the qwen family
      {"bar-1m", 1000000},
      {"bar-25m", 32000},         // above 20,000,000
      {"model-128k-instruct", 131072},
      {"qwen-long", 10000000},
      {"Qwen3-Max-Preview", 262144},
      {"o3-mini", 128000},
      {"o1", 32000},
      {"GPT-5-nano", 400000},
      {"gpt-4.1-nano", 1000000},
      {"claude-x", 200000},
      {"  ", 32000},
      {"", 32000},
      {"unknown", 32000},
  };
  // A size in the name counts first: "8k" is 8 × 1024 = 8192, and "1m" is 1000000. Sizes below
  // 4096 or above 20,000,000 are discarded, and the family decides instead, with 32000 as the last
  // fallback.
  for (const auto& c : cases) EXPECT_EQ(guessContextWindow(c.id), c.window) << c.id;
}

TEST(ContextWindows, ExactLookupIgnoresCaseAndBlanks) {
  // The lookup trims and ignores case and needs the full id, organisation prefix included. A near
  // name like "gpt-5-turbo" finds nothing.
  EXPECT_EQ(builtinContextWindow(" deepseek-ai/DeepSeek-V3.1 "), 131072);
  EXPECT_EQ(builtinContextWindow("GPT-5"), 400000);
  EXPECT_FALSE(builtinContextWindow("gpt-5-turbo").has_value());
}

TEST(Presets, TenInOrderWithTheDocumentedFields) {
  const auto& p = providerPresets();
  ASSERT_EQ(p.size(), 10u);
  EXPECT_EQ(p[0]["label"], "阿里百炼（通义千问 Qwen）");
  EXPECT_EQ(p[4]["kind"], "anthropic");
  EXPECT_EQ(p[4]["base_url"], "https://api.anthropic.com");
  EXPECT_EQ(p[9]["base_url"], "http://localhost:11434/v1");
  EXPECT_EQ(p[9]["key_url"], "");
  EXPECT_FALSE(p[1].contains("embed_model_options"));
  std::vector<std::string> keys;
  for (auto it = p[0].begin(); it != p[0].end(); ++it) keys.push_back(it.key());
  // This order is not alphabetical, so the check relies on the Json type keeping insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "label", "base_url", "chat_model", "embed_model",
                                            "max_context_tokens", "key_hint", "key_url",
                                            "chat_model_options", "embed_model_options"}));
}

TEST(Presets, ProviderIdsHaveTheirFormAndDiffer) {
  const std::string a = newProviderId();
  const std::string b = newProviderId();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.rfind("prov_", 0), 0u);
  const auto sep = a.rfind('_');
  // The part after the last underscore is five characters long.
  EXPECT_EQ(a.size() - sep - 1, 5u);
  // After "prov_", only lowercase letters, digits and underscores may appear.
  for (char c : a.substr(5)) EXPECT_TRUE(c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'));
}

TEST(Presets, LoopbackHostsAndThinkingModels) {
  EXPECT_TRUE(isLoopbackUrl("http://LOCALHOST:11434/v1"));
  EXPECT_TRUE(isLoopbackUrl("http://127.0.0.1:8080"));
  EXPECT_TRUE(isLoopbackUrl("http://[::1]:8080/v1"));
  // The host must match exactly, so neither a lookalike domain nor a user part before "@" counts
  // as loopback.
  EXPECT_FALSE(isLoopbackUrl("http://localhost.evil.com/v1"));
  EXPECT_FALSE(isLoopbackUrl("http://127.0.0.1@evil.com/"));
  // Thinking-model names are matched without regard to case.
  EXPECT_TRUE(isThinkingModel("deepseek-Reasoner"));
  EXPECT_TRUE(isThinkingModel("glm-4.5-THINKING"));
  EXPECT_FALSE(isThinkingModel("deepseek-chat"));
}

}  // namespace
}  // namespace qn
