// Finding and replacing words across a book, and the book's word totals.
//
// Matching is the editor's own (find bar): exact, case-sensitive,
// non-overlapping occurrences scanned left to right. Positions are counted in
// UTF-16 code units, as the page's text area counts them, so a hit opens at
// the right place also after characters outside the Basic Multilingual Plane.
//
// Searches of two or more characters ask the pair index (db/search_index.h)
// for the chapters that hold every pair of the words, then find the words in
// those chapters' text; a search first spends a few milliseconds bringing the
// index up to date and reads the chapters still out of date directly. One
// character is below a pair: it scans the book's text with instr() in the
// engine, and chapter texts are read only until the hit limit is reached.
//
// A book-wide replace writes every changed chapter in one transaction, after a
// snapshot of each ("全书替换前"), and keeps the texts it replaced as the
// book's one undo step (table book_replace_undo), which the undo restores in
// one transaction. Both refuse, writing nothing, when a chapter changed after
// the author saw it (the revision rule of db/revisions.h). The preview lists
// every hit of a chapter (up to a limit) by field and position; the author
// may leave some out, and the replace then keeps the words at those
// positions as they are (the revision check makes the positions safe).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "kernel/commands.h"

namespace qn::search {

struct Occurrence {
  size_t byteOffset = 0;
  int64_t position = 0;  // UTF-16 code units from the start of the text
};

// Non-overlapping occurrences of `query` in `text`, at most `max`.
std::vector<Occurrence> findOccurrences(std::string_view text, std::string_view query, size_t max);

// Every occurrence replaced but those at the positions in `kept` (UTF-16
// units, as findOccurrences counts them); `count` receives how many were.
std::string replaceEvery(std::string_view text, std::string_view query, std::string_view replacement,
                         int64_t& count, const std::set<int64_t>& kept = {});

// {before, match, after}: the match with a few characters either side, line
// breaks shown as spaces.
Json snippetAt(std::string_view text, size_t byteOffset, size_t byteLength);

}  // namespace qn::search

namespace qn {

// search_book, search_bible, preview_replace_book, apply_replace_book,
// undo_replace_book, refresh_search_index and book_totals.
void registerBookSearchCommands(CommandRegistry& r);

}  // namespace qn
