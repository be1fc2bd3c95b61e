// The sample book: a small, complete project (book outline, one volume, two
// chapters with the first written, three characters, two relationships,
// four world entries, one foreshadowing thread) that a new author can import
// to try generation, finalisation and the story-bible pages at once.
//
// The book is created through the ordinary record commands, one after the
// other; the first failure stops the import and is returned (records made
// before it stay). Every import makes a new, separate book.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "db/database.h"
#include "kernel/app.h"

namespace qn::book {

inline constexpr const char* kSampleTitle = "示例项目 · 云隐剑歌";

// The paragraphs of the first chapter's text, in order.
const std::vector<std::string>& sampleChapterOneParagraphs();

// The first chapter's text as stored: the paragraphs joined by line breaks.
std::string sampleChapterOneText();

// Creates the sample book; answers {id, title}.
Result<Json> createSampleProject(Database& db);

}  // namespace qn::book
