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

// Removes the passages of a chapter, or of every reference of a project,
// vectors first. Nothing happens when the index was never created. Run by
// the record commands under the connection lock, inside their transaction.
Status deleteChapterPassages(Database& db, const std::string& chapterId);
Status deleteProjectPassages(Database& db, const std::string& projectId);

}  // namespace qn
