/*
 * Turns a finished chapter into change proposals for the story bible. extractProposals reads
 * characters, places and pending proposals in one transaction, builds the prompt with
 * extractionPrompt and asks the model up to twice. parseExtractionAnswer pulls items from the
 * answer and salvages a cut-off array. buildProposals hands each item to Builder, which resolves
 * names through CharacterResolver, shapes one proposal per target type, and drops any whose type,
 * target and summary repeat a pending or earlier proposal. The survivors are stored one by one
 * with addProposal.
 */
#include "pipeline/extraction.h"

#include "common/jstext.h"
#include "assist/ask_model.h"
#include "assist/lenient_json.h"
#include "db/fields.h"
#include "pipeline/log.h"
#include "assist/prompt_text.h"
#include "db/bible_store.h"
#include "db/locked.h"
#include "db/proposal_store.h"
#include "db/transaction.h"
#include "pipeline/records.h"

namespace qn::pipeline {

namespace {

// Limits in UTF-16 code units: for the intent, related-settings and body parts of the prompt, and
// for the answer excerpt logged on failure. Longer text is cut to a prefix.
constexpr size_t kIntentUnits = 2000;
constexpr size_t kRelatedUnits = 3000;
constexpr size_t kBodyUnits = 12000;
constexpr size_t kLoggedAnswerUnits = 800;
// The second attempt adds the retry reminder, and it runs only when the first answer yielded no
// items.
constexpr int kAttempts = 2;

const char* const kSystemLines[] = {
    "你是小说设定提取器。从章节正文中提取「人物状态变化、人物关系变化、伏笔埋设/回收、首次登场的重要新角色、势力与地理的状态变化」。",
    "【重要·两份材料的关系】作者的「本章细纲」是情节规划，正文由它生成，两者高度相似是正常的：",
    "- 细纲点名的人物与情节是本章重点，优先核对他们是否发生了需要入库的变化；",
    "- 但正文如实呈现细纲内容不算新信息——只提取「设定库需要更新的事实」（状态/关系/伏笔/新角色/势力地理状态），不要把细纲或正文的情节复述成提案；",
    "- 同一变化只提取一次。",
    "new_character 判定（按优先级）：",
    "1. 细纲/关键情节中点名的人物，只要正文中有台词或动作，必须输出——即使正文刻意未揭示名字：name 用作者的称呼作占位（如 神秘女子、黑袍人、青衣老者），后续作者会自行改名；",
    "2. 正文中首次登场、有名字、且有台词或动作的人物，输出（已知人物列表之外）；仅被提及或路过的名字不输出；",
    "3. 细纲给出但正文未揭示的信息（如真名、真实身份）是作者设定，如实记录：写入 first_state，键加「作者注」前缀（如 作者注·本名: 苏眉），背景里注明（正文尚未揭示）。",
    "只输出 JSON 数组，不要输出其他文字。每项格式：",
    "{\"target_type\":\"character|relationship|foreshadowing|new_character|world\",\"target_label\":\"对象名\",\"change_summary\":\"一句话中文说明\",\"change\":{...}}",
    "character 的 change 示例：{\"current_state_merge\":{\"伤势\":\"左臂骨折\"}} 或 {\"abilities\":\"突破至金丹期\"}",
    "relationship 的 change 示例：{\"a\":\"张三\",\"b\":\"李四\",\"relation_type\":\"结为盟友\",\"status\":\"同盟\"}",
    "foreshadowing 的 change 示例：{\"title\":\"古镜异动\",\"description\":\"...\",\"event\":\"planted|paid_off\"}",
    "new_character 的 change 示例：{\"name\":\"角色名或称呼占位\",\"is_main\":false,\"background\":\"出身与身份（40-80字）\",\"appearance\":\"外貌简述\",\"personality\":\"性格\",\"abilities\":\"能力/等级（无则留空）\",\"goals\":\"目标\",\"first_state\":{\"键\":\"值\",\"作者注·本名\":\"细纲给出但正文未揭示时填\"},\"relations\":[{\"b\":\"张三\",\"relation_type\":\"与该新角色的关系\",\"status\":\"关系当前状态\"}]}；新角色与已有角色（或同时登场的新角色）有明确互动关系时，务必在 relations 里列出，不要留空；配角 is_main=false，对主线持续起作用的角色才设 true。",
    "world（仅当剧情明确改变了某个已知势力/地理的当前状态时输出，如 被攻陷/结盟/换主/毁坏）：{\"state\":\"一句当前的最新状态描述\"}；target_label 填条目名。",
    "若正文无任何值得记录的变化，输出 []。",
};

constexpr const char* kIntentHeading =
    "【本章细纲/关键情节（作者手写，代表本章意图；正文由它生成，两者相似属正常，勿因相似而重复提取）】";
constexpr const char* kRetryReminder =
    "【重试提醒】只输出 JSON 数组本身，禁止任何解释/前后缀；确无变化才输出 []。";

// Non-objects and objects without a string change_summary are dropped silently; Builder checks the
// item's other members later.
std::vector<Json> itemsOf(const Json& array) {
  std::vector<Json> out;
  for (const auto& item : array) {
    if (item.is_object() && item.contains("change_summary") && item["change_summary"].is_string()) {
      out.push_back(item);
    }
  }
  return out;
}

// A value the model gave, as the text stored in a proposal.
std::string asText(const Json& v) {
  // Null becomes empty text and arrays or objects become their JSON text, so a nested value still
  // fits one text field.
  if (v.is_null()) return {};
  if (v.is_array() || v.is_object()) return dumpJson(v);
  return valueText(v);
}

// Returns a shared null for a missing key or a non-object, so callers can chain lookups without
// checks; the reference stays valid because the null is static.
const Json& member(const Json& obj, const char* key) {
  static const Json none;
  if (!obj.is_object()) return none;
  auto it = obj.find(key);
  return it == obj.end() ? none : *it;
}

// Anything but an object gives {}. Each value is stored as text, so {"伤势":{"左臂":"骨折"}} stores the
// inner object as its JSON text.
Json stateObject(const Json& v) {
  Json out = Json::object();
  if (!v.is_object()) return out;
  for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = asText(it.value());
  return out;
}

// Stands for a character proposed in this run but not yet in the book, and is used as a party id
// in relationship updates.
std::string newRef(const std::string& name) { return "new:" + name; }

// The world entries the extraction offers as places.
bool isPlace(const std::string& category) { return category == "势力" || category == "地理"; }

// Holds references to the book, so it must not outlive it. newNames_ is filled before any item is
// added, so a relationship can name a new character whose own item comes later in the list.
class Builder {
 public:
  Builder(const ExtractionBook& book, const std::vector<Json>& items)
      : book_(book), people_(book.characters), seen_(book.pendingKeys) {
    for (const auto& item : items) {
      if (fields::text(item, "target_type") != "new_character") continue;
      const std::string name = newCharacterName(item);
      if (!name.empty()) newNames_.insert(name);
    }
  }

  void add(const Json& item) {
    const std::string type = fields::text(item, "target_type");
    if (type.empty()) return;
    const Json& change = member(item, "change");
    if (type == "character") {
      character(item, change);
    } else if (type == "relationship") {
      relationship(item, change);
    } else if (type == "world") {
      world(item, change);
    } else if (type == "new_character") {
      newCharacter(item, change);
    } else if (type == "foreshadowing") {
      foreshadowing(item, change);
    }
  }

  std::vector<Json> take() { return std::move(out_); }

 private:
  static std::string newCharacterName(const Json& item) {
    // The change's name wins over the item's label; both are trimmed, and an empty result means
    // there is no new character.
    std::string name = js::trim(fields::text(member(item, "change"), "name"));
    if (name.empty()) name = js::trim(fields::text(item, "target_label"));
    return name;
  }

  // Existing characters are tried first, so a name that resolves to the book never becomes a new:
  // reference; a new name must match exactly.
  std::optional<std::string> party(const std::string& name) const {
    if (auto id = people_.resolve(name)) return id;
    if (newNames_.count(name) > 0) return newRef(name);
    return std::nullopt;
  }

  void push(const std::string& type, const std::string& targetId, const std::string& label,
            const std::string& summary, Json change) {
    // Uses the same key shape as the pending keys, e.g. "character|c1|左臂骨折"; a later item with the
    // same key is dropped.
    const std::string key = type + "|" + targetId + "|" + summary;
    if (!seen_.insert(key).second) return;
    out_.push_back(Json{{"project_id", book_.projectId},
                        {"target_type", type},
                        {"target_id", targetId},
                        {"target_label", label},
                        {"change_summary", summary},
                        {"proposed_change", std::move(change)},
                        {"source_chapter_id", book_.chapterId}});
  }

  void character(const Json& item, const Json& change) {
    // An unresolved label is dropped; the proposal's label is the resolver's stored name, not the
    // model's wording.
    const auto id = people_.resolve(fields::text(item, "target_label"));
    if (!id) return;
    Json pc = Json::object();
    pc["current_state_merge"] = stateObject(member(change, "current_state_merge"));
    bool texts = false;
    for (const char* key : {"abilities", "goals", "personality", "background"}) {
      const std::string v = fields::text(change, key);
      if (!js::isBlank(v)) {
        pc[key] = v;
        texts = true;
      }
    }
    // current_state_merge is always present, though possibly empty; the item is dropped only when
    // it is empty and no text field had non-space text.
    if (pc["current_state_merge"].empty() && !texts) return;
    push("character", *id, people_.nameOf(*id), fields::text(item, "change_summary"), std::move(pc));
  }

  void relationship(const Json& item, const Json& change) {
    const std::string a = js::trim(asText(member(change, "a")));
    const std::string b = js::trim(asText(member(change, "b")));
    const auto ra = party(a);
    const auto rb = party(b);
    // Both parties must resolve and must differ; the target id keeps the given order, so A–B and
    // B–A are separate keys.
    if (!ra || !rb || *ra == *rb) return;
    const Json& type = member(change, "relation_type");
    const Json& status = member(change, "status");
    Json update{{"character_a_id", *ra},
                {"character_b_id", *rb},
                {"relation_type", type.is_null() ? std::string("未知") : asText(type)},
                {"status", asText(status)}};
    push("relationship", *ra + "|" + *rb, a + " ↔ " + b, fields::text(item, "change_summary"),
         Json{{"relation_update", std::move(update)}});
  }

  void world(const Json& item, const Json& change) {
    const std::string label = fields::text(item, "target_label");
    const WorldEntry* entry = nullptr;
    // The places come newest first: of two entries with one title the
    // newer is the one the author is looking at.
    for (const auto& w : book_.places) {
      // Only 势力 and 地理 entries are searched, and the title must equal the label exactly; a missing
      // entry or a blank state drops the item.
      if (w.title == label) {
        entry = &w;
        break;
      }
    }
    const std::string state = js::trim(asText(member(change, "state")));
    if (entry == nullptr || state.empty()) return;
    push("world", entry->id, entry->title, fields::text(item, "change_summary"),
         Json{{"state", state}});
  }

  void newCharacter(const Json& item, const Json& change) {
    const std::string name = newCharacterName(item);
    // A name that resolves to an existing character, by name, alias or unique containment, yields
    // no proposal and none of its relations.
    if (name.empty() || people_.resolve(name)) return;
    Json pc{{"name", name},
            {"role_type", member(change, "is_main") == Json(true) ? "protagonist" : "supporting"}};
    for (const char* key : {"background", "appearance", "personality", "abilities", "goals"}) {
      const std::string v = fields::text(change, key);
      // Only empty strings are skipped here, so whitespace-only text is kept, unlike in character
      // updates.
      if (!v.empty()) pc[key] = v;
    }
    pc["current_state"] = stateObject(member(change, "first_state"));
    pc["first_appear_chapter_id"] = book_.chapterId;
    // The target id is empty, so uniqueness rests on the type and the summary.
    push("new_character", "", name, fields::text(item, "change_summary"), std::move(pc));

    const Json& relations = member(change, "relations");
    if (!relations.is_array()) return;
    for (const auto& rel : relations) {
      if (!rel.is_object()) continue;
      const std::string b = js::trim(asText(member(rel, "b")));
      const auto rb = party(b);
      // Relations to unknown parties, to the new character itself, or with a blank type are
      // skipped. The summary is built here, so repeated relations between the same pair with the
      // same type collapse to one.
      if (!rb || *rb == newRef(name)) continue;
      const std::string type = js::trim(asText(member(rel, "relation_type")));
      if (type.empty()) continue;
      Json update{{"character_a_id", newRef(name)},
                  {"character_b_id", *rb},
                  {"relation_type", type},
                  {"status", js::trim(asText(member(rel, "status")))}};
      push("relationship", name + "|" + *rb, name + " ↔ " + b,
           "新角色「" + name + "」的初始关系：" + type, Json{{"relation_update", std::move(update)}});
    }
  }

  void foreshadowing(const Json& item, const Json& change) {
    const Json& ev = member(change, "event");
    // A missing event counts as planted; any value other than planted or paid_off drops the item.
    const std::string event = ev.is_null() ? std::string("planted") : asText(ev);
    if (event != "planted" && event != "paid_off") return;
    const std::string given = fields::text(change, "title");
    const std::string itemLabel = fields::text(item, "target_label");
    // The label prefers the change's title, then the item's label, then 伏笔.
    std::string label = !given.empty() ? given : !itemLabel.empty() ? itemLabel : "伏笔";
    Json pc = Json::object();
    if (event == "planted") {
      pc["title"] = asText(member(change, "title"));
      pc["description"] = asText(member(change, "description"));
    } else {
      // A paid-off event carries only a title, falling back to the item's label; a planted event
      // keeps its title and description as given, possibly empty.
      pc["title"] = !given.empty() ? given : itemLabel;
    }
    push("foreshadowing", "", label, fields::text(item, "change_summary"), std::move(pc));
  }

  const ExtractionBook& book_;
  CharacterResolver people_;
  std::set<std::string> newNames_;
  std::set<std::string> seen_;
  std::vector<Json> out_;
};

std::string joinedOrNone(const std::vector<std::string>& parts) {
  // An empty list shows the （无） marker instead of blank text; names are joined with 、.
  return parts.empty() ? std::string("（无）") : join(parts, "、");
}

}  // namespace

// The intent block appears only when the trimmed outline and key details are non-empty. Each text
// part is cut to its UTF-16 limit, and on a retry the reminder goes last.
PromptPair extractionPrompt(const ExtractionInputs& in, bool retry) {
  std::vector<std::string> lines(std::begin(kSystemLines), std::end(kSystemLines));
  std::string user = "【已知人物】" + in.knownCharacters;
  user += "\n\n【已知势力/地理】" + in.knownPlaces;
  if (!in.intent.empty()) {
    user += "\n";
    user += kIntentHeading;
    user += "\n" + js::utf16Prefix(in.intent, kIntentUnits) + "\n";
  }
  user += "\n【相关设定】\n" + js::utf16Prefix(in.related, kRelatedUnits);
  user += "\n\n【本章正文】\n" + js::utf16Prefix(in.body, kBodyUnits);
  if (retry) {
    user += "\n\n";
    user += kRetryReminder;
  }
  return {join(lines, "\n"), std::move(user)};
}

std::vector<Json> parseExtractionAnswer(std::string_view answer) {
  const size_t open = answer.find('[');
  if (open == std::string_view::npos) return {};
  // If a ] follows the first [, the whole array is tried leniently first; when that fails, or
  // there is no ], the salvage loop below runs.
  if (answer.find(']', open + 1) != std::string_view::npos) {
    if (auto whole = parseLenientJson(answer, JsonShape::Array)) return itemsOf(*whole);
  }
  // A cut-off array: keep every complete item before the cut.
  std::string_view rest = answer.substr(open + 1);
  // Each round wraps everything up to the last } in brackets and parses it, retrying once without
  // trailing commas; on failure it cuts before that } and tries the previous one. E.g.
  // [{"a":1},{"b": gives [{"a":1}]. The text shrinks every round, so the loop ends, and it returns
  // no items once no } is left.
  for (;;) {
    const size_t close = rest.rfind('}');
    if (close == std::string_view::npos) return {};
    const std::string candidate = "[" + std::string(rest.substr(0, close + 1)) + "]";
    Json j = parseJsonOrDiscard(candidate);
    if (j.is_discarded()) j = parseJsonOrDiscard(dropTrailingCommas(candidate));
    if (!j.is_discarded() && j.is_array()) return itemsOf(j);
    rest = rest.substr(0, close);
  }
}

// Every name and alias maps exactly to its id, and a later character overwrites an earlier one
// with the same name. Only names of at least two UTF-16 units take part in containment matching.
CharacterResolver::CharacterResolver(const std::vector<Character>& characters) {
  for (const auto& c : characters) {
    Entry e;
    e.id = c.id;
    e.name = c.name;
    std::vector<std::string> all{e.name};
    for (auto& alias : stringItems(c.aliases)) all.push_back(std::move(alias));
    for (const auto& n : all) {
      if (n.empty()) continue;
      exact_[n] = e.id;
      if (js::utf16Length(n) >= 2) e.names.push_back(n);
    }
    entries_.push_back(std::move(e));
  }
}

// Exact matches win, and a label shorter than two units must match exactly. Otherwise a character
// hits when one of its names and the label contain each other, either way. Hits from two different
// ids make the label ambiguous: 张三丰 against two characters named 张三 and 三丰 resolves to nothing.
std::optional<std::string> CharacterResolver::resolve(const std::string& label) const {
  if (auto it = exact_.find(label); it != exact_.end()) return it->second;
  if (js::utf16Length(label) < 2) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& e : entries_) {
    bool hit = false;
    for (const auto& n : e.names) {
      if (containsNonEmpty(n, label) || containsNonEmpty(label, n)) hit = true;
    }
    if (!hit || (found && *found == e.id)) continue;
    if (found) return std::nullopt;
    found = e.id;
  }
  return found;
}

std::string CharacterResolver::nameOf(const std::string& id) const {
  for (const auto& e : entries_) {
    if (e.id == id) return e.name;
  }
  // An unknown id gives empty text.
  return {};
}

// Items are added in answer order, so of two duplicates the first is kept.
std::vector<Json> buildProposals(const std::vector<Json>& items, const ExtractionBook& book) {
  Builder b(book, items);
  for (const auto& item : items) b.add(item);
  return b.take();
}

Result<std::vector<Json>> extractProposals(App& app, const std::string& projectId,
                                           const Chapter& chapter, double* modelMs,
                                           std::string* requestError, const CancelToken* signal) {
  ExtractionBook book;
  book.projectId = projectId;
  book.chapterId = chapter.id;
  // The bible and the queue as one moment of the book.
  QN_TRY(withDbLock(app.db.get(), [&](Database& db) -> Status {
    return inTransaction(db, Transaction::Mode::Deferred, [&]() -> Status {
      QN_ASSIGN_OR_RETURN(book.characters, store::listCharacters(db, projectId));
      QN_ASSIGN_OR_RETURN(std::vector<WorldEntry> world, store::listWorld(db, projectId));
      QN_ASSIGN_OR_RETURN(std::vector<Proposal> pending,
                          store::listProposals(db, projectId, std::string("pending")));
      for (auto& w : world) {
        if (isPlace(w.category)) book.places.push_back(std::move(w));
      }
      for (const auto& p : pending) {
        // Built in the same type|targetId|summary shape as Builder::push uses, so pending
        // proposals block their repeats.
        book.pendingKeys.insert(p.targetType + "|" + p.targetId + "|" + p.changeSummary);
      }
      return okStatus();
    });
  }));

  ExtractionInputs in;
  std::vector<std::string> names, places;
  for (const auto& c : book.characters) names.push_back(c.name);
  for (const auto& w : book.places) places.push_back(w.title);
  in.knownCharacters = joinedOrNone(names);
  in.knownPlaces = joinedOrNone(places);
  // Outline and key details are joined by a line feed and trimmed, the same shape as the context
  // probe.
  in.intent = js::trim(chapter.outline + "\n" + chapter.keyDetails);
  in.body = chapter.content;

  AskOptions opts;
  opts.temperature = 0.1;
  opts.maxTokens = 4096;
  opts.elapsedMs = modelMs;
  opts.signal = signal;
  opts.usage = {.kind = "extraction", .projectId = chapter.projectId, .chapterId = chapter.id};
  std::vector<Json> items;
  std::string last;
  // A valid empty array also counts as no items, so an answer of [] gets one more attempt.
  for (int attempt = 0; attempt < kAttempts && items.empty(); ++attempt) {
    const PromptPair p = extractionPrompt(in, attempt > 0);
    auto answer = askModel(app, p.system, p.user, opts);
    // A cancellation is passed on. Any other request failure is logged, copied to requestError
    // when one is given, and returns an empty list as success, without a retry.
    if (answer.cancelled()) return answer.takeError();
    if (!answer.ok()) {
      logLine("extraction failed: " + answer.error());
      if (requestError) *requestError = answer.error();
      return std::vector<Json>{};
    }
    last = std::move(answer.value());
    items = parseExtractionAnswer(last);
  }
  // When both attempts parsed nothing, the first 800 units of the last answer are logged and
  // nothing is stored.
  if (items.empty()) {
    logLine(std::string("[extractor] 两次尝试均未解析到提案，原始输出前 800 字：") +
            js::utf16Prefix(last, kLoggedAnswerUnits));
    return std::vector<Json>{};
  }

  std::vector<Json> created;
  // Proposals are stored in build order; the first storage error returns at once, and the
  // proposals after it are not stored.
  for (auto& proposal : buildProposals(items, book)) {
    QN_ASSIGN_OR_RETURN(Json row, addProposal(app, proposal));
    created.push_back(std::move(row));
  }
  return created;
}

}  // namespace qn::pipeline
