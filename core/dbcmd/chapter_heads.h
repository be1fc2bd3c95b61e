// The chapter list's reads: chapter heads (no text, no outline fields) and
// the outline fields of chosen chapters.
//
// A head carries `words`, the "N 字" count of the chapter text by the
// page's rule (pipeline::countWords), beside the stored `word_count`
// (non-blank characters). Counting needs the text, which a list load must
// not read for every chapter: the counts are kept in the file's table
// chapter_words (db/migrations.cpp), dropped by a trigger whenever a
// chapter's text changes, so a load reads the text only of the chapters
// written or added since the last one, also across restarts.
#pragma once

#include <string>

#include "db/database.h"
#include "kernel/commands.h"

namespace qn {

// The heads of a book's chapters in seq_no order (list_chapter_heads).
Result<Json> chapterHeads(Database& db, const std::string& projectId);

// list_chapter_heads and list_chapter_outlines.
void registerChapterHeadCommands(CommandRegistry& r);

}  // namespace qn
