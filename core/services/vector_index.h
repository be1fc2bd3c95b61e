// The vector index: passages of earlier chapters with their embeddings, for
// nearest-neighbour search by the writing pipeline.
//
// vec_chunks (a vec0 virtual table) holds one unit-length vector per passage;
// chunk_meta holds the passage's text and owner under the same row id. The
// two change together, in one transaction: every chunk_meta row has its
// vector and no vector outlives its metadata. app_settings.vec_dim records
// the dimension of vec_chunks; asking for another dimension empties and
// rebuilds both tables (for every book).
//
// Vectors are stored as little-endian 32-bit floats and always normalised
// first, so the L2 distance d of two of them gives the cosine similarity
// 1 - d²/2, the score reported for a hit.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"

namespace qn {

class Database;

// Largest dimension the index accepts (vec0's own limit).
inline constexpr int64_t kMaxVecDim = 8192;

// Unit-length copy in 32-bit arithmetic: squares summed in order starting
// from -0.0f, sqrtf, division only when the root exceeds 1e-12f (an all-zero
// vector stays all zeros).
std::vector<float> normalizeVector(std::vector<float> v);

// The vector as the BLOB vec0 stores: little-endian floats, back to back.
std::string encodeVector(const std::vector<float>& v);

// Makes the index hold vectors of `dim` floats; another dimension than the
// recorded one empties and rebuilds it for every book. Takes the store's
// transaction itself.
Status ensureVectorDimension(Database& db, int64_t dim);

// Whose passages they are: a chapter (refType "chapter") or another record.
struct PassageOwner {
  std::string projectId;
  std::string refType;
  std::string refId;
};

struct IndexedPassage {
  std::string text = {};
  std::vector<float> embedding = {};  // any length; normalised when stored
};

// Replaces every passage of the owner, in one transaction. Answers how many
// were written; a vector with a non-finite value refuses the whole write.
Result<int64_t> replacePassages(Database& db, const PassageOwner& owner,
                                std::vector<IndexedPassage> passages);

struct PassageHit {
  std::string text;
  std::string refType;
  std::string refId;
  double score;  // cosine similarity
};

// The k passages of the project nearest to the query, nearest first.
Result<std::vector<PassageHit>> searchPassages(Database& db, const std::string& projectId,
                                               std::vector<float> query, int64_t k);

// Removes the passages of a chapter, or of every reference of a project:
// the stored passages and their keyword index (db/passage_index.h), then the
// vectors (vectors first, before their metadata; nothing when the vector
// index was never created). Run by
// the record commands under the connection lock, inside their transaction.
Status deleteChapterPassages(Database& db, const std::string& chapterId);
Status deleteProjectPassages(Database& db, const std::string& projectId);

}  // namespace qn
