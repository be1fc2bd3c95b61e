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
// search's pair tokenizer ("qn_bigram": Chinese names and places are two
// to four characters, so their pairs find them), kept by triggers on
// passages. A search ORs the probe's pairs of word characters (pairs with a
// space or punctuation mark say nothing), each quoted so that none reads as
// query syntax, in one MATCH ranked by FTS5's bm25(): BM25's own IDF weighs
// a pair found in most passages at (almost) nothing, so no stop list is
// kept, and a passage that matched only such pairs does not come back
// (unless the index is too small for any weight). The index ranks a few
// candidates; only passages of the book's chapters that still exist come
// back, exactly k of them when the book has that many matching.
//
// Workload: one search per generation over every passage of the database
// (about 28 a chapter), one replacement per finalised chapter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace qn {

class Database;

// Pairs of the probe searched, the first ones: a probe is an outline and its
// key details, and each pair ORed costs the search its passages.
inline constexpr size_t kMaxProbePairs = 64;

struct StoredPassage {
  std::string text = {};
  int64_t from = 0;  // UTF-16 units into the chapter body
  int64_t to = 0;
};

// Replaces every passage of the chapter, in one transaction (a savepoint
// inside the caller's).
Status storeChapterPassages(Database& db, const std::string& projectId, const std::string& chapterId,
                            const std::vector<StoredPassage>& passages);

struct PassageMatch {
  std::string chapterId;
  int64_t seqNo = 0;
  std::string title;
  int64_t place = 0;
  int64_t from = 0;
  int64_t to = 0;
  std::string text;
  double score = 0;  // bm25(): lower is better; 0 for a passage found by text
};

// The FTS5 query for a probe (its first pairs ORed, each quoted), empty when
// it holds no pair of word characters.
std::string probeQuery(std::string_view probe);

// The k passages of the book's existing chapters that best match the probe
// by BM25, best first (ties by storage order).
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
