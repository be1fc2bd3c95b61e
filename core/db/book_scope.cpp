/*
 * Checks record ownership across books with one scalar query per call, before a write. A
 * referenced id owned by another book, or a book that is absent, becomes an error worded for the
 * author.
 */
#include "db/book_scope.h"

#include <variant>

namespace qn::store {

Status requireSameBook(Database& db, const char* table, const std::string& id,
                       const std::string& projectId, const std::string& what) {
  if (id.empty()) return okStatus();
  QN_ASSIGN_OR_RETURN(Param owner,
                      queryScalar(db, std::string("SELECT project_id FROM ") + table + " WHERE id=?1", {id}));
  // An id found nowhere yields no string, so it passes; only an owner that differs from
  // `projectId` refuses.
  const auto* book = std::get_if<std::string>(&owner);
  if (book != nullptr && *book != projectId) return err(what + "属于另一本书，不能写入本书：" + id);
  return okStatus();
}

Status requireBook(Database& db, const std::string& projectId) {
  QN_ASSIGN_OR_RETURN(Param found, queryScalar(db, "SELECT 1 FROM projects WHERE id=?1", {projectId}));
  if (std::holds_alternative<std::monostate>(found)) return notFoundError("项目不存在: " + projectId);
  return okStatus();
}

}  // namespace qn::store
