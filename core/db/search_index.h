// The book search index: which chapters hold which pairs of characters.
//
// chapter_text_index (migration 15) is an FTS5 table without text of its own
// (contentless, detail=none) whose tokenizer, "qn_bigram", cuts a text into
// every pair of adjacent characters. A search ANDs the pairs of its words to
// find candidate chapters and then finds the words in those chapters' text, so
// the index only has to hold a superset. Pairs rather than the engine's
// trigrams: Chinese searches are mostly two characters, and a trigram index of
// Chinese prose takes more room than the prose itself.
//
// The chapters' triggers do not tokenize: a write only records, in the same
// transaction, that the chapter's entry is out of date (chapter_search_stale,
// with the text the index still holds for it, needed to take that text out).
// So no write path can leave the index wrong, an autosave costs a row and not
// a re-index, and a connection without the tokenizer (a file opened by another
// tool) can still write chapters. Searches read stale chapters' text directly;
// refreshSearchIndex brings the index up to date a bounded slice at a time.
//
// Index rows are keyed by chapter_search_rows.rowid, an INTEGER PRIMARY KEY
// that copying or vacuuming the file never renumbers.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "common/result.h"
#include "db/database.h"

namespace qn {

// Whether a character joins the pairs of a text's words: ideographs, ASCII
// letters and digits, and every other character but spaces and punctuation
// (ASCII, Latin-1, general punctuation, CJK symbols, full-width forms). A
// pair with a space or a punctuation mark in it says nothing of what a text
// is about.
bool isWordCharacter(char32_t cp);

// Registers the "qn_bigram" tokenizer on a connection. Its option "words"
// ('qn_bigram words') leaves out the pairs with a character that is not a
// word character: an index that is only asked for words is smaller and
// cheaper to write. Every connection that
// opens the file through Database registers it before the schema is read.
bool registerSearchTokenizer(sqlite3* db);

// The index query for words of two or more characters: their character pairs
// ANDed (a subset that still covers every character). Pairs holding U+0000
// are left out (the engine's query syntax ends a string there; any subset
// still finds every chapter, the text decides). Empty for one character, or
// when no pair is left.
std::string pairQuery(std::string_view words);

// Checks the index's bookkeeping against the chapters, as the program
// opens the file: a row removed or added by another tool, or a file restored
// in part, must not leave a chapter that searches never find again. Chapters
// without a key get one, keys without a chapter go, entries missing from the
// index are marked out of date, and an index holding entries that nothing
// accounts for is emptied and every chapter marked out of date (the index
// only ever gets back what refreshSearchIndex puts in). When all agree this
// costs a few counts and maxima.
Status checkSearchIndex(Database& db);

// Re-indexes out-of-date chapters, oldest first, until none is left or
// `budgetMs` has passed (at least one chapter per call), in one transaction
// unless the caller already holds one. Returns how many remain out of date.
Result<int64_t> refreshSearchIndex(Database& db, double budgetMs);

}  // namespace qn
