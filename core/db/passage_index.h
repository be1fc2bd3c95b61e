// The passage store: the retrieval passages of every finalised chapter, and
// their keyword index, which answers without any model.
//
// passages (migration 17) holds each passage with its owner (project,
// ref_type "chapter", the chapter id), its place among the owner's passages
// and where it lies in the body when it was cut (UTF-16 units, the page's
// unit; an old passage copied from the vector index has 0..0). Passages are
// written whenever a chapter is finalised or its memory built, with or
// without an embedding model; the vector index keeps its own rows beside
// them, and a change of vector dimension leaves these alone.
//
// passage_text_index is an FTS5 index over the passages' text on the book
// search's pair tokenizer, word pairs only ("qn_bigram words": Chinese
// names and places are two to four characters, so their pairs find them).
// It is written after finalising returns, not inside it: a stored passage
// is queued (passages_unindexed, by a trigger), and indexQueuedPassages
// moves the queue into the index in the background and before every
// search. A passage deleted while queued only leaves the queue. A search
// takes the probe's distinct pairs of word characters
// (pairs with a space or punctuation mark say nothing), looks up how many
// passages hold each (passage_text_vocab), drops those in no passage and
// those in half of them or more (BM25's own IDF weighs those at nothing, so
// no stop list is kept), and reads the lists of the rarest few that are
// left, summing BM25's weight of each pair per passage. A name or an object
// is rare and always among them; the ordinary words of an outline are many,
// each in a few hundred passages, and every one read would cost the search
// its passages and let passages that share a few of them crowd the name
// out. Only passages of the book's chapters that still exist come back,
// best first, exactly k of them when the book has that many matching.
//
// Workload: one search per generation over every passage of the database
// (about 28 a chapter), one replacement per finalised chapter; its index
// writes (about 7 ms of the engine's time for a new chapter's 28 passages)
// follow in the background.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qn {

class Database;

// Pairs of a probe whose passage counts are looked up (the first ones: a
// probe is an outline and its key details), and pairs searched, the rarest
// of those. Few are searched: BM25 weighs a passage holding two ordinary
// pairs (each in a few hundred passages) about as much as one holding a
// two-character name (a pair in one passage), and every ordinary pair
// searched adds such chance pairs by the hundred; the rarest pairs are the
// names, places and objects the probe is about.
inline constexpr size_t kMaxLookedUpPairs = 256;
inline constexpr size_t kMaxProbePairs = 4;

struct StoredPassage {
  std::string text = {};
  int64_t from = 0;  // UTF-16 units into the chapter body
  int64_t to = 0;
};

// Replaces every passage of the chapter, in one transaction (a savepoint
// inside the caller's). A passage whose text the chapter already holds keeps
// its row and only moves: only changed text is queued for the keyword index.
Status storeChapterPassages(Database& db, const std::string& projectId, const std::string& chapterId,
                            const std::vector<StoredPassage>& passages);

// Moves queued passages into the keyword index, oldest first, until the
// queue is empty or `budgetMs` has passed (at least one batch per call), in
// one transaction (a savepoint inside the caller's). Returns how many stay
// queued.
inline constexpr double kWholeQueue = 1e300;
Result<int64_t> indexQueuedPassages(Database& db, double budgetMs);

struct PassageMatch {
  std::string chapterId;
  int64_t seqNo = 0;
  std::string title;
  int64_t place = 0;
  int64_t from = 0;
  int64_t to = 0;
  std::string text;
  double score = 0;  // BM25, negated as bm25() gives it (lower is better); 0 for a passage found by text
};

// The k passages of the book's existing chapters that best match the probe
// (every queued passage indexed first) by BM25 (the sum of the IDFs of the probe's pairs each holds), best first
// (ties by storage order).
Result<std::vector<PassageMatch>> searchPassagesByWords(Database& db, const std::string& projectId,
                                                        std::string_view probe, int64_t k);

// The stored passage of a chapter with exactly this text (the first by
// place), with its chapter's head; score 0. None when the chapter is gone
// or holds no such passage.
Result<std::vector<PassageMatch>> findPassage(Database& db, const std::string& projectId,
                                              const std::string& chapterId, const std::string& text);

// Where each passage cut from `body` starts and ends in it (UTF-16 units):
// the first of its paragraphs found after the previous passage's, whole.
std::vector<StoredPassage> placePassages(std::string_view body, const std::vector<std::string>& passages);

// Removes the passages of a chapter, or of a whole book.
Status dropChapterPassages(Database& db, const std::string& chapterId);
Status dropProjectPassages(Database& db, const std::string& projectId);

}  // namespace qn
