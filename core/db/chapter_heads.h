// The chapter list's reads: chapter heads (no text, no outline fields) and
// the outline fields of chosen chapters.
//
// A head carries `words`, the "N 字" count of the chapter text by the
// page's rule (pipeline::countWords), beside the stored `word_count`
// (non-blank characters). Counting needs the text, which a list load must
// not read for every chapter: the counts are kept in the connection's
// temporary table chapter_words (never in the file), each valid while the
// chapter's `updated_at` and `word_count` are those it was counted at, so
// a load reads the text only of the chapters written since the last one.
// update_chapter also forgets its chapter's count (two writes within one
// millisecond may leave both keys unchanged).
#pragma once

#include <string>

#include "db/database.h"
#include "host/commands.h"

namespace qn {

// The heads of a book's chapters in seq_no order (list_chapter_heads).
Result<Json> chapterHeads(Database& db, const std::string& projectId);

// Drops the kept count of one chapter after its text was written.
Status forgetChapterWords(Database& db, const std::string& chapterId);

// list_chapter_heads and list_chapter_outlines.
void registerChapterHeadCommands(CommandRegistry& r);

}  // namespace qn
