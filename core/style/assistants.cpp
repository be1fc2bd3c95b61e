/*
 * Builds the prompts for the four style assistants, sends each as a single model request and turns
 * the reply into passages and rules, or into plain trimmed text. Each public helper pairs a
 * message builder with options() and ask(). The design and distill replies are parsed through
 * extractAssistantJson and cleanAssistantAnswer, while the rewrite and polish replies are only
 * trimmed. Author input is cut to a fixed number of UTF-16 units before it enters a prompt, but
 * the chapter sent for polishing is not cut. Request errors are returned unchanged, and only a
 * reply that arrives is filtered.
 */
#include "style/assistants.h"

#include <cmath>

#include "common/jstext.h"
#include "assist/ask_model.h"
#include "assist/lenient_json.h"
#include "assist/prompt_text.h"
#include "style/style_text.h"

namespace qn::style {

namespace {

using pipeline::join;

// These caps are applied with js::utf16Prefix. The polish chapter gets no cap; its output budget
// comes from polishTokenLimit instead.
constexpr size_t kDescriptionUnits = 1500;
constexpr size_t kFeedbackUnits = 500;
constexpr size_t kReferenceUnits = 8000;
constexpr size_t kExcerptFeedbackUnits = 300;
// At most this many rules are kept from one parsed answer, and later ones are dropped even when
// non-blank.
constexpr size_t kRulesKept = 5;
// Only the first four excerpts of the style are shown as examples in a polish prompt.
constexpr size_t kPolishExamples = 4;

// System prompt lines, joined with line feeds by lines(). The JSON shape asked for in the last
// line (excerpts with scene and text, plus rules) is what cleanAssistantAnswer reads back.
const char* const kDesignSystem[] = {
    "你是小说风格设计师。作者会用随意的话描述想要的风格（可能提到某类作者/作品的感觉，也可能只描述偏好）。",
    "你的任务：产出 4 段「原创示范片段」——分别为【对话】【动作】【心理】【环境】四类场景各写一段 150-250 字的正文示范，片段必须具体呈现该风格的语感与节奏（而不是描述风格），情节须为日常化原创内容，不得出现真实作品的人名地名。",
    "另外给出 2-4 条「硬性约束」，只写模型能可靠执行的规则（人称、视角、禁用词、对话标签写法等），禁止数值型/比例型目标（如句长、对话比例），这些交给片段隐式传递。",
    "只输出 JSON：{\"excerpts\":[{\"scene\":\"对话\",\"text\":\"…\"},{\"scene\":\"动作\",\"text\":\"…\"},{\"scene\":\"心理\",\"text\":\"…\"},{\"scene\":\"环境\",\"text\":\"…\"}],\"rules\":[\"…\"]}",
};

// Asks for the same answer shape as the design prompt, so both replies go through
// cleanAssistantAnswer.
const char* const kDistillSystem[] = {
    "你是小说文风分析器。从参考文本中挑选 4-8 段最能代表其写作风格的原文片段（每段 150-300 字，从原文中截取，不要改写），并为每段标注场景类型（对话/动作/心理/环境）。只摘取语感与节奏最具辨识度的段落。",
    "另外从文本特征归纳 2-4 条硬性约束，只写模型能可靠执行的规则（人称、视角、明显的禁用倾向等），禁止数值型/比例型目标。",
    "只输出 JSON：{\"excerpts\":[{\"scene\":\"…\",\"text\":\"…\"}],\"rules\":[\"…\"]}",
};

// Asks for bare text rather than JSON, so rewriteExcerpt only trims the reply.
constexpr const char* kRewriteSystem =
    "你是小说文风写手。按作者的反馈重写这段风格示范片段：保持原片段的场景类型与展示的文风方向，按反馈调整语感与节奏。"
    "只输出重写后的片段正文本身（150-250 字），不要解释。";

const char* const kPolishSystem[] = {
    "你是文字润色师。参考下方范文片段的语感与节奏，对正文做轻量润色：只调整措辞、句式节奏与用词倾向，使行文更贴近范文风格。严格要求：",
    "1. 不改动情节、人物、对话内容与信息量，不增删场景；",
    "2. 不照抄范文中的具体表达；",
    "3. 遵守硬性约束（若给出）；",
    "4. 只输出润色后的全文。",
};

// Set as cutOffMessage so that a reply stopped at the output limit becomes an error with this text
// instead of a shortened chapter.
constexpr const char* kPolishCutOff = "润色输出达到长度上限被截断，已保留原结果，请重试或换用输出上限更大的模型";

// Joins a fixed array of prompt lines with line feeds. N is deduced from the array, so a prompt
// can gain lines without changing any call.
template <size_t N>
std::string lines(const char* const (&parts)[N]) {
  return join(std::vector<std::string>(std::begin(parts), std::end(parts)), "\n");
}

// Linear check against kScenes. Any other value, including an empty scene, is replaced with 对话 by
// the caller.
bool knownScene(const std::string& scene) {
  for (const char* s : kScenes) {
    if (scene == s) return true;
  }
  return false;
}

// Every assistant request is tagged with usage kind style_assistant. Temperature and token cap
// differ per helper: design 0.7/2000, distill 0.3/2400, rewrite 0.8/800, polish 0.4 with a
// length-based cap.
pipeline::AskOptions options(double temperature, int64_t maxTokens, const CancelToken* signal) {
  pipeline::AskOptions o;
  o.usage.kind = "style_assistant";
  o.temperature = temperature;
  o.maxTokens = maxTokens;
  o.signal = signal;
  return o;
}

Result<std::string> ask(App& app, const AssistantMessages& m, const pipeline::AskOptions& o) {
  return pipeline::askModel(app, m.system, m.user, o);
}

}  // namespace

// The shape is chosen by whichever opening bracket comes first, so prose before the JSON is
// tolerated. For example, "ok: [{...}]" is parsed as an array and "{"excerpts":[...]}" as an
// object. A reply with no bracket at all gives nullopt.
std::optional<Json> extractAssistantJson(std::string_view answer) {
  const size_t bracket = answer.find('[');
  const size_t brace = answer.find('{');
  if (bracket != std::string_view::npos && (brace == std::string_view::npos || bracket < brace)) {
    return pipeline::parseLenientJson(answer, pipeline::JsonShape::Array);
  }
  if (brace != std::string_view::npos) {
    return pipeline::parseLenientJson(answer, pipeline::JsonShape::Object);
  }
  return std::nullopt;
}

AssistantAnswer cleanAssistantAnswer(std::string_view answer) {
  AssistantAnswer out;
  const std::optional<Json> j = extractAssistantJson(answer);
  // A reply that is an array or does not parse yields an empty answer, not an error. designStyle
  // and distillStyle pass that empty answer on as success.
  if (!j || !j->is_object()) return out;
  if (auto ex = j->find("excerpts"); ex != j->end() && ex->is_array()) {
    for (const auto& e : *ex) {
      // Entries without a string text are skipped silently; scene is optional.
      if (!e.is_object() || !e.contains("text") || !e["text"].is_string()) continue;
      const std::string text = e["text"].get<std::string>();
      if (js::isBlank(text)) continue;
      const std::string scene = e.contains("scene") && e["scene"].is_string() ? e["scene"].get<std::string>() : "";
      // Blankness is tested before trimming, so only texts with visible content are stored, and
      // they are stored trimmed.
      out.excerpts.push_back({js::trim(text), knownScene(scene) ? scene : std::string("对话")});
    }
  }
  if (auto rules = j->find("rules"); rules != j->end() && rules->is_array()) {
    for (const auto& r : *rules) {
      // The cap counts kept rules, so blank or non-string entries do not use up the five slots.
      // Kept rules are not trimmed.
      if (out.rules.size() >= kRulesKept) break;
      if (r.is_string() && !js::isBlank(r.get<std::string>())) out.rules.push_back(r.get<std::string>());
    }
  }
  return out;
}

AssistantMessages designMessages(const std::string& description,
                                 const std::optional<std::string>& feedback) {
  // Feedback is appended only when present; a present but empty string still adds the feedback
  // heading.
  std::string user = "作者描述：" + js::utf16Prefix(description, kDescriptionUnits);
  if (feedback) user += "\n\n调整反馈：" + js::utf16Prefix(*feedback, kFeedbackUnits);
  return {lines(kDesignSystem), std::move(user)};
}

AssistantMessages distillMessages(const std::string& reference) {
  return {lines(kDistillSystem), "参考文本：\n" + js::utf16Prefix(reference, kReferenceUnits)};
}

AssistantMessages rewriteMessages(const std::string& scene, const std::string& text,
                                  const std::string& feedback) {
  // The empty element produces a blank line between the original passage and the feedback.
  return {kRewriteSystem, join({"场景类型：" + scene, "原片段：", text, "",
                                "调整反馈：" + js::utf16Prefix(feedback, kExcerptFeedbackUnits)},
                               "\n")};
}

AssistantMessages polishMessages(const std::string& chapter, const Json& excerpts,
                                 const std::vector<std::string>& rules) {
  std::vector<std::string> examples;
  // A non-array excerpts value gives an empty examples section. Entries are read with
  // pipeline::field without further checks.
  if (excerpts.is_array()) {
    for (const auto& e : excerpts) {
      if (examples.size() >= kPolishExamples) break;
      examples.push_back("（" + pipeline::field(e, "scene") + "）" + pipeline::field(e, "text"));
    }
  }
  std::vector<std::string> ruleLines;
  for (const auto& r : rules) ruleLines.push_back("- " + r);
  // Without rules, the section states 无 instead of being left empty.
  std::string user = "范文片段：\n" + join(examples, "\n---\n") + "\n\n硬性约束：\n" +
                     (ruleLines.empty() ? std::string("（无）") : join(ruleLines, "\n")) +
                     "\n\n正文：\n" + chapter;
  return {lines(kPolishSystem), std::move(user)};
}

// The output budget scales with the input length. For example, a chapter of 3000 units gives
// ceil(4800) + 500 = 5300 tokens. From 4687 units on, the result reaches the 8000 cap.
int64_t polishTokenLimit(std::string_view chapter) {
  const double len = static_cast<double>(js::utf16Length(chapter));
  return std::min<int64_t>(8000, static_cast<int64_t>(std::ceil(len * 1.6)) + 500);
}

Result<AssistantAnswer> designStyle(App& app, const std::string& description,
                                         const std::optional<std::string>& feedback,
                                         const CancelToken* signal) {
  auto answer = ask(app, designMessages(description, feedback), options(0.7, 2000, signal));
  // A request failure passes on its error; a reply that parses to nothing becomes an empty answer.
  if (!answer.ok()) return answer.takeError();
  return cleanAssistantAnswer(*answer);
}

Result<AssistantAnswer> distillStyle(App& app, const std::string& reference,
                                          const CancelToken* signal) {
  auto answer = ask(app, distillMessages(reference), options(0.3, 2400, signal));
  if (!answer.ok()) return answer.takeError();
  return cleanAssistantAnswer(*answer);
}

Result<std::string> rewriteExcerpt(App& app, const std::string& scene, const std::string& text,
                                        const std::string& feedback, const CancelToken* signal) {
  auto answer = ask(app, rewriteMessages(scene, text, feedback), options(0.8, 800, signal));
  // A failed request is returned as it is, keeping the original error.
  if (!answer.ok()) return answer;
  return js::trim(*answer);
}

Result<std::string> polishChapter(App& app, const std::string& chapter, const Json& excerpts,
                                       const std::vector<std::string>& rules, const CancelToken* signal) {
  // The cut-off message is set after options(), because options() leaves it unset.
  auto o = options(0.4, polishTokenLimit(chapter), signal);
  o.cutOffMessage = kPolishCutOff;
  auto answer = ask(app, polishMessages(chapter, excerpts, rules), o);
  if (!answer.ok()) return answer;
  return js::trim(*answer);
}

}  // namespace qn::style
