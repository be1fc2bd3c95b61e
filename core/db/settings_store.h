// Style templates, sensitive words and the key/value settings store: typed
// reads and writes on a connection whose DbLock the caller holds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "db/database.h"
#include "db/records.h"

namespace qn::store {

// ---- style templates (newest first) ----
Result<std::vector<StyleTemplate>> listStyles(Database& db);
struct StyleWrite {
  std::string id;
  std::string name;
  std::string styleCard;
  std::string excerptsJson = "[]";
  std::string hardRulesJson = "[]";
  bool isCustom = true;
  std::optional<int64_t> createdAt;  // now when not given
};
Result<std::optional<StyleTemplate>> upsertStyle(Database& db, const StyleWrite& w);
Status deleteStyle(Database& db, const std::string& id);

// ---- sensitive words (by category, then word) ----
Result<std::vector<SensitiveWord>> listWords(Database& db);
// With an id: updates that word ("敏感词不存在: <id>" when gone); without:
// adds it (an existing word stays as it is). The stored word after it.
Result<std::optional<SensitiveWord>> upsertWord(Database& db, std::optional<int64_t> id,
                                                const std::string& word,
                                                const std::string& category, bool enabled);
Status deleteWord(Database& db, int64_t id);
Status clearWords(Database& db);

// ---- key/value settings ----
// The stored value as text, or nothing. A failing read is an error, never
// "absent": boot would otherwise start from empty settings and the next
// save would overwrite the stored ones.
Result<std::optional<std::string>> kvGet(Database& db, const std::string& key);
Status kvSet(Database& db, const std::string& key, const std::string& value);
Status kvDelete(Database& db, const std::string& key);

}  // namespace qn::store
