// The retrieval index, client side: passages of finalised chapters with
// their embeddings, and the search for passages near a new chapter's
// outline.
//
// Retrieval is optional. Every step is skipped when the active provider
// cannot embed, and every failure (embedding request, index command) is
// swallowed: indexing leaves the chapter's earlier passages in place, a
// search yields no passages. Hits whose chapter no longer exists are
// dropped, so deleted text never returns into a prompt.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "kernel/app.h"
#include "kernel/cancel.h"

namespace qn::pipeline {

// Cuts the chapter's body into passages, embeds them in one request and
// replaces the chapter's passages in the index. The number of passages
// written, or nothing when indexing was skipped or failed.
std::optional<size_t> indexChapterPassages(App& app, const std::string& projectId,
                                           const Json& chapter,
                                           const CancelToken* signal = nullptr);

// The texts of the k passages nearest to the probe text (its first 512
// characters are embedded), nearest first; hits owned by a chapter for which
// chapterExists answers false are dropped. Empty when skipped or failed.
std::vector<std::string> retrievePassages(
    App& app, const std::string& projectId, const std::string& probe, int64_t k,
    const std::function<bool(const std::string& chapterId)>& chapterExists,
    const CancelToken* signal = nullptr);

}  // namespace qn::pipeline
