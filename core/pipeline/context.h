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
// Assembly reads the book's typed records in one read transaction (the
// short index of db/context_index.h for chapter heads and summaries, the
// bible's stores for the rest) and writes nothing except the vector index's
// dimension guard (during retrieval). Only the chapters that go in full are
// read with their text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/context_index.h"
#include "db/records.h"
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

// A chapter before the one being written; `content` is read only for the
// chapters that go in full.
struct EarlierChapter {
  ChapterPlace head;
  std::string content;
};

// What assembly reads from the book. `earlier` holds the chapters before
// the target (all of them when the target is not in the book), in seq_no
// order; only the last `recentCount` carry their text.
struct BookMaterials {
  std::optional<Project> project;  // none when not found
  std::optional<Volume> volume;    // none when the chapter has no volume
  std::vector<EarlierChapter> earlier;
  size_t recentCount = 0;
  std::vector<Character> characters;
  std::vector<Relationship> relationships;
  std::vector<WorldEntry> world;
  std::vector<Foreshadowing> foreshadowings;
  std::vector<SummaryHead> summaries;   // newest first
  std::vector<std::string> chapterIds;  // every chapter of the book
};

// N = max(1, recentFullChapters) most recent earlier chapters go in full.
// One read transaction under the connection's lock.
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
