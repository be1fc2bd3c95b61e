// The style draft: the one style being edited in the style workshop, kept
// here so that it outlives page changes and so that assistant results land
// in the draft they were made for.
//
// Shape: {id?, name, excerpts: [{key, text, scene, note}], rules: [...],
// legacyCard}. Every opened draft gets a new `draftKey`, and every excerpt a
// `key` that stays with it while the page edits the draft; an excerpt
// rewrite names both and is dropped when the draft was closed or replaced,
// or the excerpt removed, while it ran.
//
// One store per App, guarded by its mutex.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "common/json.h"
#include "kernel/app.h"
#include "style/assistants.h"

namespace qn::style {

// The style draft the assistants fill, one per App (App::styleDraft).
struct DraftStore {
  std::mutex mu;
  Json draft;  // null or object
  std::string draftKey;
};

// {draft (null when none is open), draftKey (null when none)}.
Json draftView(App& app);

// Replaces the open draft with the page's version (or opens one). Excerpts
// without a key get one.
Json setDraft(App& app, const Json& draft);

// Closes the draft.
void resetDraft(App& app);

// Adds an assistant's answer: with an open draft its excerpts are appended
// and its rules kept when at least one is not blank (else replaced);
// without one a new draft is opened with them. The draft after.
Json mergeIntoDraft(App& app, const AssistantAnswer& answer);

// The excerpt `excerptKey` of draft `draftKey` ({key, text, scene, note}),
// or null when either is gone.
Json findExcerpt(App& app, const std::string& draftKey, const std::string& excerptKey);

// Puts a rewritten text into that excerpt; false (nothing changed) when the
// draft or the excerpt is gone.
bool putExcerptText(App& app, const std::string& draftKey, const std::string& excerptKey,
                    const std::string& text);

}  // namespace qn::style
