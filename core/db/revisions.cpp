/*
 * Compares the revision a writer last read with the stored one: checkRevision fetches it through
 * storedRevision and, on a mismatch, refuses with the marked message from staleWriteMessage.
 */
#include "db/revisions.h"

#include "db/fields.h"

namespace qn {

std::optional<int64_t> baseRevisionOf(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find("baseRevision");
  // A missing key or a value that is not an integer, such as a string, counts as no base, so the
  // write is not checked.
  if (it == args.end() || !fields::isInt64(*it)) return std::nullopt;
  return it->get<int64_t>();
}

Result<std::optional<int64_t>> storedRevision(Database& db, const char* table, const std::string& id) {
  QN_ASSIGN_OR_RETURN(Param v, queryScalar(db, std::string("SELECT revision FROM ") + table +
                                                   " WHERE id=?1",
                                           {id}));
  // Any other result, such as NULL, counts as no stored revision, and checkRevision lets that
  // pass.
  if (const auto* i = std::get_if<int64_t>(&v)) return std::optional<int64_t>(*i);
  return std::optional<int64_t>();
}

std::string staleWriteMessage(const std::string& what, int64_t stored, int64_t base) {
  return std::string(kStaleWriteMarker) + what + "已在别处修改（已保存的修订 " +
         std::to_string(stored) + "，此处依据的修订 " + std::to_string(base) +
         "），为免覆盖未看过的内容，本次修改没有写入";
}

Status checkRevision(Database& db, const char* table, const std::string& id,
                     std::optional<int64_t> base, const std::string& what) {
  if (!base) return okStatus();
  QN_ASSIGN_OR_RETURN(std::optional<int64_t> stored, storedRevision(db, table, id));
  if (stored && *stored != *base) return conflictError(staleWriteMessage(what, *stored, *base));
  return okStatus();
}

}  // namespace qn
