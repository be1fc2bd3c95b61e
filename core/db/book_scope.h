// Records belong to one book. A write that names its book and, beside it,
// ids of other records (the record itself, a volume, a parent entry, the
// two characters of a relationship) must not reach into another book: an
// id found under another book is refused in the author's words, before
// anything is written. An id that is nowhere (a record deleted meanwhile, a
// reference the page keeps loosely) is left to the caller's own rules.
#pragma once

#include <string>

#include "common/result.h"
#include "db/database.h"

namespace qn::store {

// Refuses `id` when a row of `table` (one of this program's own table
// names) has it under a book other than `projectId`. `what` names the
// record for the author ("章节", "卷", "人物", …).
Status requireSameBook(Database& db, const char* table, const std::string& id,
                       const std::string& projectId, const std::string& what);

// Refuses a book that is not there ("项目不存在: <id>").
Status requireBook(Database& db, const std::string& projectId);

}  // namespace qn::store
