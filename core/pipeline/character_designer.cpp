/*
 * Builds the prompts for the character designer's two model jobs, sends each as a single request
 * and parses the answer. Each job reads its arguments from the task context, trims the trait
 * texts, sets a progress stage, builds a PromptPair and calls askModel with the options helper
 * below. The answer is then turned into a result object or an error message. The parse functions
 * extract JSON leniently and skip malformed entries or fields instead of failing outright.
 */
#include "pipeline/character_designer.h"

#include "common/jstext.h"
#include "assist/ask_model.h"
#include "assist/lenient_json.h"
#include "assist/prompt_text.h"
#include "db/fields.h"

namespace qn::pipeline {

namespace {

// The required reply shape here, an array of name/reason objects, is the shape parseNameCandidates
// reads.
constexpr const char* kNamingSystem =
    "你是小说人物命名师。根据人物特征生成 5 个贴合设定的中文姓名（可含姓氏；古风/现代按特征判断）。\n"
    "只输出 JSON 数组，不要解释：[{\"name\":\"姓名\",\"reason\":\"5-15字起名理由\"}]";

// The object keys this prompt requests match kTraitKeys, which parseReferenceTraits copies.
constexpr const char* kReferenceSystem =
    "你是小说人物设定师。用户会提到某个著名作品的角色作为参照——只取其气质、特质与定位作为参照方向，为用户的原创角色生成设定。\n"
    "输出必须为原创描述：不得照抄原作文字，不得在输出中提及原作品名或原角色名。\n"
    "只输出 JSON：{\"background\":\"出身与身份（40-80字：出身、所属势力/家族、当前社会位置）\","
    "\"appearance\":\"外貌（40-80字，具体有画面）\",\"personality\":\"性格（30-60字，含优缺点）\","
    "\"abilities\":\"能力/等级（20-40字，无明确体系可留空）\",\"goals\":\"目标与动机（20-40字）\"}";

// Only these keys are kept from the reference answer; any other key the model returns is dropped.
constexpr const char* kTraitKeys[] = {"background", "appearance", "personality", "abilities", "goals"};

std::string roleText(const std::string& roleType) {
  return roleType == "protagonist" ? "主要角色" : "次要角色";
}

// Unset traits are sent as an explicit unknown marker, so every labelled line of the naming prompt
// is present.
std::string orUnknown(const std::string& v) { return v.empty() ? std::string("未知") : v; }

// Both jobs record usage under the same kind; the cancel token lets cancelling the job stop the
// request.
AskOptions options(double temperature, int64_t maxTokens, const CancelToken* signal) {
  AskOptions o;
  o.usage.kind = "character_tools";
  o.temperature = temperature;
  o.maxTokens = maxTokens;
  o.signal = signal;
  return o;
}

}  // namespace

PromptPair namingPrompt(const CharacterTraits& t) {
  return {kNamingSystem, join({"定位：" + roleText(t.roleType), "外貌：" + orUnknown(t.appearance),
                               "性格：" + orUnknown(t.personality), "能力：" + orUnknown(t.abilities),
                               "目标：" + orUnknown(t.goals)},
                              "\n")};
}

PromptPair referencePrompt(const std::string& reference, const std::string& roleType,
                           const std::string& name) {
  // An empty name is sent as an undecided marker rather than a blank value.
  return {kReferenceSystem, join({"参照角色：" + js::trim(reference), "角色定位：" + roleText(roleType),
                                  "名字：" + (name.empty() ? std::string("未定") : name)},
                                 "\n")};
}

std::optional<Json> parseNameCandidates(std::string_view answer) {
  auto list = parseLenientJson(answer, JsonShape::Array);
  if (!list) return std::nullopt;
  Json out = Json::array();
  for (const auto& e : *list) {
    // Entries without a string name are skipped rather than failing the parse; a missing or
    // non-string reason becomes an empty string.
    if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) continue;
    const std::string name = js::trim(e["name"].get<std::string>());
    if (name.empty()) continue;
    const std::string reason = e.contains("reason") && e["reason"].is_string() ? e["reason"].get<std::string>() : "";
    out.push_back(Json{{"name", name}, {"reason", reason}});
  }
  // An array whose entries all fail gives an empty array, not nothing; runCharacterNamingJob
  // reports that with its own message.
  return out;
}

std::optional<Json> parseReferenceTraits(std::string_view answer) {
  auto obj = parseLenientJson(answer, JsonShape::Object);
  if (!obj) return std::nullopt;
  Json out = Json::object();
  for (const char* key : kTraitKeys) {
    auto it = obj->find(key);
    // Blank or non-string values are left out, so the result holds only traits the page can fill
    // in.
    if (it != obj->end() && it->is_string() && !js::isBlank(it->get<std::string>())) out[key] = *it;
  }
  return out;
}

Result<Json> runCharacterNamingJob(TaskContext& ctx) {
  const Json& a = ctx.args();
  CharacterTraits t{fields::text(a, "roleType"), js::trim(fields::text(a, "appearance")),
                    js::trim(fields::text(a, "personality")), js::trim(fields::text(a, "abilities")),
                    js::trim(fields::text(a, "goals"))};
  ctx.setProgress("naming", "起名中");
  const PromptPair p = namingPrompt(t);
  auto answer = askModel(ctx.app(), p.system, p.user, options(0.9, 600, ctx.cancelToken()));
  // A failed or cancelled request is returned unchanged as the job's error.
  if (!answer.ok()) return answer.takeError();
  auto candidates = parseNameCandidates(*answer);
  if (!candidates) return err("模型返回的内容无法解析为候选名，请重试");
  if (candidates->empty()) return err("模型未给出可用的候选名，请重试");
  return Json{{"candidates", std::move(*candidates)}};
}

Result<Json> runCharacterReferenceJob(TaskContext& ctx) {
  const Json& a = ctx.args();
  const std::string reference = js::trim(fields::text(a, "reference"));
  // A blank reference fails before any request is made.
  if (reference.empty()) return err("请先输入参照角色");
  ctx.setProgress("reference", "生成中…");
  const PromptPair p = referencePrompt(reference, fields::text(a, "roleType"), js::trim(fields::text(a, "name")));
  auto answer = askModel(ctx.app(), p.system, p.user, options(0.8, 800, ctx.cancelToken()));
  if (!answer.ok()) return answer.takeError();
  auto traits = parseReferenceTraits(*answer);
  if (!traits) return err("模型返回的内容无法解析为人物设定，请重试");
  return Json{{"traits", std::move(*traits)}};
}

}  // namespace qn::pipeline
