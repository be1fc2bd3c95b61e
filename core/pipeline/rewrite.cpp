/*
 * Builds the prompts for rewriting, expanding or polishing a selected passage, streams the model's
 * answer, and maps the page's UTF-16 selection back to a byte range for the splice.
 * findRewriteMode picks a RewriteMode from the fixed table, the two prompt builders turn a
 * RewriteRequest into a system and a user message, and rewritePassage sizes the output against the
 * window before calling chatComplete. locatePassage, built on utf16RangeToBytes, then decides
 * where the answer may go in the current text.
 */
#include "pipeline/rewrite.h"

#include <vector>

#include "common/jstext.h"
#include "model/chat.h"
#include "pipeline/output_budget.h"
#include "assist/prompt_text.h"

namespace qn::pipeline {

namespace {

// The context is measured in UTF-16 units. It is taken as a suffix of the text before and a prefix
// of the text after, so the words nearest the selection are the ones kept.
constexpr size_t kBeforeUnits = 600;
constexpr size_t kAfterUnits = 400;

// Lookup is a linear match on id. Polish runs at 0.4, below the 0.7 of rewrite and expand, because
// it must not change content.
const RewriteMode kModes[] = {
    {"rewrite", "重写",
     "重写该片段：依据细纲与上下文重新创作，可改变行文与表达，但必须服从上下文衔接与全部设定。", 0.7},
    {"expand", "扩写",
     "扩写该片段：保留原有情节与信息不删减、不改写事件顺序，增加细节描写（动作/感官/心理/环境）使篇幅约为原来的 2 倍。",
     0.7},
    {"polish", "润色", "润色该片段：只优化语言表达（节奏、用词、画面感），不得改变任何情节、事实与人称视角。",
     0.4},
};

constexpr const char* kBadRange = "选区无效：范围超出正文或落在字符中间，请重新选择要改写的文字";

}  // namespace

const RewriteMode* findRewriteMode(std::string_view id) {
  for (const auto& m : kModes) {
    if (id == m.id) return &m;
  }
  return nullptr;
}

std::string rewriteSystemPrompt(const RewriteRequest& r) {
  std::vector<std::string> lines = {
      std::string("你是小说代笔者。对用户给出的【选中片段】执行指令：") + r.mode->instruction,
      "硬性要求：",
      "1. 只输出处理后的片段正文本身，不要解释、不要引号包裹。",
      "2. 输出必须能无缝接回给定的前后文（人称、时态、场景一致）。",
      "3. 使用简体中文。",
  };
  // The style rule takes number 4 only when a style card is given, and the user's own requirement
  // then becomes 5 instead of 4, so the list stays consecutive either way.
  if (r.styleCardText) lines.emplace_back("4. 若提供了风格约束，严格遵守其每一维度。");
  if (!js::isBlank(r.instruction)) {
    lines.push_back(std::string(r.styleCardText ? "5" : "4") +
                    ". 用户附加要求（在服从设定与上下文衔接的前提下尽量满足）：" + js::trim(r.instruction));
  }
  return join(lines, "\n");
}

std::string rewriteUserPrompt(const RewriteRequest& r) {
  std::string out;
  if (r.styleCardText) out += "\n<<<风格约束>>>\n" + *r.styleCardText + "\n";
  out += "<<<前文（保持衔接，勿重复）>>>\n";
  // An empty side gets the marker "（无）" rather than a blank section, so the model sees that there
  // is no text there.
  out += r.before.empty() ? std::string("（无）") : js::utf16Suffix(r.before, kBeforeUnits);
  out += "\n\n<<<选中片段>>>\n" + r.passage;
  out += "\n\n<<<后文（勿越界续写其后内容）>>>\n";
  out += r.after.empty() ? std::string("（无）") : js::utf16Prefix(r.after, kAfterUnits);
  return out;
}

Result<std::string> rewritePassage(App& app, const RewriteRequest& r, int64_t windowTokens,
                                        const std::function<void(const std::string&)>& onDelta,
                                        const CancelToken* signal) {
  const std::vector<ChatMessage> messages = {{"system", rewriteSystemPrompt(r)},
                                             {"user", rewriteUserPrompt(r)}};
  // The output budget is derived from kRewriteMaxTokens, the window and the messages; if it fails,
  // its error returns before any request is made.
  auto budget = outputBudget(windowTokens, kRewriteMaxTokens, messages);
  if (!budget.ok()) return budget.takeError();
  ChatOptions opts;
  opts.temperature = r.mode->temperature;
  opts.maxTokens = *budget;
  opts.onDelta = onDelta;
  opts.signal = signal;
  opts.usage.kind = "rewrite";
  auto answer = chatComplete(app, messages, opts);
  if (!answer.ok()) return answer;
  std::string text = js::trim(*answer);
  if (text.empty()) return serviceError("模型未返回任何内容");
  return text;
}

Result<ByteRange> utf16RangeToBytes(std::string_view text, int64_t start, int64_t end) {
  // A negative start or a reversed range is rejected here. utf16ByteOffset answering nothing, for
  // a range past the end or one that splits a character, is the second check.
  if (start < 0 || end < start) return err(kBadRange);
  const auto begin = js::utf16ByteOffset(text, static_cast<size_t>(start));
  const auto stop = js::utf16ByteOffset(text, static_cast<size_t>(end));
  if (!begin || !stop) return err(kBadRange);
  return ByteRange{*begin, *stop};
}

Result<ByteRange> locatePassage(std::string_view text, int64_t start, int64_t end,
                                std::string_view passage) {
  auto range = utf16RangeToBytes(text, start, end);
  // The fallback runs when the range is invalid or no longer holds the passage. An empty passage
  // is never searched for, since it would match at offset 0.
  if (range.ok() && text.substr(range->begin, range->end - range->begin) == passage) return range;
  if (!passage.empty()) {
    const size_t first = text.find(passage);
    // The second search starts one byte past the first hit, so a further occurrence, even an
    // overlapping one, makes the passage ambiguous and leads to the error.
    if (first != std::string_view::npos && text.find(passage, first + 1) == std::string_view::npos) {
      return ByteRange{first, first + passage.size()};
    }
  }
  return err("正文在改写期间已被修改，原先选中的片段已找不到或出现多处，为免覆盖其他文字，本次未替换。改写结果已保留，可复制后手动替换。");
}

}  // namespace qn::pipeline
