/*
 * Keeps the workshop's single draft in the App's DraftStore and lets both the page and the
 * assistant jobs read and change it under that store's mutex. setDraft replaces the draft with a
 * normalised copy, and mergeIntoDraft adds assistant output to it. findExcerpt and putExcerptText
 * address one excerpt by draftKey plus excerpt key, so a late rewrite lands only where it was
 * requested. A new draftKey is issued whenever a different draft takes the open one's place, which
 * makes any stale keys miss.
 */
#include "style/style_draft.h"

#include "common/ids.h"
#include "common/jstext.h"

namespace qn::style {

namespace {

std::shared_ptr<DraftStore> storeOf(App& app) { return app.styleDraft; }

// The caller must hold s.mu. An empty draftKey is shown as null.
Json viewLocked(const DraftStore& s) {
  return Json{{"draft", s.draft}, {"draftKey", s.draftKey.empty() ? Json(nullptr) : Json(s.draftKey)}};
}

std::string text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Every field is forced to a string, and a missing scene defaults to 对话. A missing key gets a
// fresh UUID, while keys the page already has are kept, so rewrites in flight still find their
// excerpt after a page save.
Json normalisedExcerpt(const Json& e) {
  Json out{{"key", text(e, "key")}, {"text", text(e, "text")}, {"scene", text(e, "scene")},
           {"note", text(e, "note")}};
  if (out["key"].get<std::string>().empty()) out["key"] = newUuid();
  if (out["scene"].get<std::string>().empty()) out["scene"] = "对话";
  return out;
}

// id is kept only when it is a non-empty string. Non-object excerpts and non-string rules are
// dropped.
Json normalisedDraft(const Json& d) {
  Json out = Json::object();
  if (d.contains("id") && d["id"].is_string() && !d["id"].get<std::string>().empty()) out["id"] = d["id"];
  out["name"] = text(d, "name");
  out["excerpts"] = Json::array();
  if (auto ex = d.find("excerpts"); ex != d.end() && ex->is_array()) {
    for (const auto& e : *ex) {
      if (e.is_object()) out["excerpts"].push_back(normalisedExcerpt(e));
    }
  }
  out["rules"] = Json::array();
  if (auto r = d.find("rules"); r != d.end() && r->is_array()) {
    for (const auto& rule : *r) {
      if (rule.is_string()) out["rules"].push_back(rule);
    }
  }
  out["legacyCard"] = text(d, "legacyCard");
  return out;
}

// The result points into s.draft and is valid only while the lock is held and the excerpts array
// is unchanged. A mismatched draftKey misses even if an excerpt with that key exists.
Json* excerptLocked(DraftStore& s, const std::string& draftKey, const std::string& excerptKey) {
  if (!s.draft.is_object() || s.draftKey != draftKey) return nullptr;
  for (auto& e : s.draft["excerpts"]) {
    if (text(e, "key") == excerptKey) return &e;
  }
  return nullptr;
}

}  // namespace

Json draftView(App& app) {
  auto s = storeOf(app);
  std::lock_guard<std::mutex> lock(s->mu);
  return viewLocked(*s);
}

Json setDraft(App& app, const Json& draft) {
  auto s = storeOf(app);
  std::lock_guard<std::mutex> lock(s->mu);
  Json next = normalisedDraft(draft);
  // Another stored style in the editor is another draft.
  if (!s->draft.is_object() || s->draft.value("id", Json()) != next.value("id", Json())) {
    s->draftKey = newUuid();
  }
  s->draft = std::move(next);
  return viewLocked(*s);
}

void resetDraft(App& app) {
  auto s = storeOf(app);
  std::lock_guard<std::mutex> lock(s->mu);
  s->draft = nullptr;
  s->draftKey.clear();
}

Json mergeIntoDraft(App& app, const AssistantAnswer& answer) {
  auto s = storeOf(app);
  std::lock_guard<std::mutex> lock(s->mu);
  Json excerpts = Json::array();
  for (const auto& e : answer.excerpts) {
    excerpts.push_back(Json{{"key", newUuid()}, {"text", e.text}, {"scene", e.scene}, {"note", ""}});
  }
  Json rules = Json::array();
  for (const auto& r : answer.rules) rules.push_back(r);
  // Excerpts from an answer always get fresh keys.
  if (s->draft.is_object()) {
    for (auto& e : excerpts) s->draft["excerpts"].push_back(std::move(e));
    bool keep = false;
    // The open draft's rules are replaced only when none of them is a non-blank string, so rules
    // already written survive a new batch.
    for (const auto& r : s->draft["rules"]) keep = keep || (r.is_string() && !js::isBlank(r.get<std::string>()));
    if (!keep) s->draft["rules"] = std::move(rules);
  } else {
    // A new draft has no id, so a later setDraft from the page without an id keeps this draftKey.
    s->draft = Json{{"name", ""}, {"excerpts", std::move(excerpts)}, {"rules", std::move(rules)},
                    {"legacyCard", ""}};
    s->draftKey = newUuid();
  }
  return viewLocked(*s);
}

Json findExcerpt(App& app, const std::string& draftKey, const std::string& excerptKey) {
  auto s = storeOf(app);
  std::lock_guard<std::mutex> lock(s->mu);
  const Json* e = excerptLocked(*s, draftKey, excerptKey);
  return e != nullptr ? *e : Json(nullptr);
}

bool putExcerptText(App& app, const std::string& draftKey, const std::string& excerptKey,
                    const std::string& text) {
  auto s = storeOf(app);
  std::lock_guard<std::mutex> lock(s->mu);
  Json* e = excerptLocked(*s, draftKey, excerptKey);
  if (e == nullptr) return false;
  (*e)["text"] = text;
  return true;
}

}  // namespace qn::style
