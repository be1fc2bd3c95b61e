// Context assembly: what the model must know to write a chapter without
// contradicting the book, fitted into the provider's window.
//
// The package is one system prompt and one user prompt made of titled
// sections (the chapter's outline first, then style, outlines, world,
// characters, foreshadowing, older chapters, retrieved passages, recent
// chapters in full, arc and book summaries), plus a report of every section
// offered: label, token estimate, whether it was cut. Sections are fitted
// with a reserve of 3000 tokens for the reply (the system prompt, section
// headers and task line reserved beside it): the others are cut down to
// their share of the budget first, the arc and book summaries after them,
// and when that is still too much each further, the outline last. The
// whole package never exceeds the window less the reserve; `totalTokens`
// measures it as sent.
//
// Assembly reads the book through the registry (the list commands, and
// context_records for chapter heads and summaries) and writes nothing
// except the vector index's dimension guard (during retrieval). Only the
// chapters that go in full are read with their text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"
#include "kernel/cancel.h"
#include "common/text_measures.h"

namespace qn::pipeline {

inline constexpr int64_t kDefaultContextTokens = 32000;
inline constexpr int64_t kContextReserveTokens = 3000;

struct ContextInput {
  std::string projectId;
  std::string chapterId;
  std::string outline;
  std::string keyDetails;
  int64_t recentFullChapters = 2;
  int64_t maxVecHits = 4;
  int64_t totalContextTokens = kDefaultContextTokens;
  std::optional<std::string> styleCardText;
};

struct ContextPackage {
  std::string systemPrompt;
  std::string userPrompt;
  // {sections: [{label, tokens, trimmed}], totalTokens, vecHits,
  //  retrieval (after a search): which method served and the passages'
  //  chapters and snippets, see retrievalReport}
  Json debug;

  Json toJson() const;
};

// What assembly reads from the book. `earlier` holds the chapters before
// the target (all of them when the target is not in the book), in seq_no
// order; only the last `recentCount` carry their text.
struct BookMaterials {
  Json project;  // null when not found
  Json volume;   // null when the chapter has no volume
  std::vector<Json> earlier;
  size_t recentCount = 0;
  std::vector<Json> characters, relationships, world, foreshadowings;
  std::vector<Json> summaries;  // {level, first_ref, content, updated_at}, newest first
  std::vector<std::string> chapterIds;  // every chapter of the book
};

// N = max(1, recentFullChapters) most recent earlier chapters go in full.
Result<BookMaterials> loadBookMaterials(App& app, const std::string& projectId,
                                        const std::string& chapterId, int64_t recentFullChapters);

// The package from loaded materials and retrieved passages (pure).
ContextPackage buildContext(const BookMaterials& book, const ContextInput& input,
                            const std::vector<std::string>& vecHits);

// The probe text: outline, a line feed and key details, trimmed.
std::string probeText(const std::string& outline, const std::string& keyDetails);

// Loads the book, retrieves passages (by keywords, fused with the vector
// ranking when the provider can embed) and builds the package. Fails only when a list command fails.
Result<ContextPackage> assembleContext(App& app, const ContextInput& input,
                                       const CancelToken* signal = nullptr);

}  // namespace qn::pipeline
