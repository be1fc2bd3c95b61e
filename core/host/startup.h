// Start-up of the core: data locations, the earlier product's data, the
// shared connection.
//
// Data directory: $QUILLNEST_DATA_DIR, else $XDG_DATA_HOME (default
// ~/.local/share) + "/com.quillnest.app". The earlier product kept its data
// in the sibling folder "com.plotmill.app"; it is taken over once.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "kernel/app.h"
#include "kernel/app_info.h"

namespace qn {

inline constexpr const char* kLegacyAppId = "com.plotmill.app";
inline constexpr const char* kDbFileName = "quillnest.db";
inline constexpr const char* kLegacyDbFileName = "plotmill.db";
// Where the earlier product's backups go, so rotation never counts them.
inline constexpr const char* kLegacyBackupsDir = "plotmill-backups";

Result<std::filesystem::path> resolveDataDir();
Result<std::filesystem::path> resolveConfigDir();

// The data directory made ready for its lock: the legacy folder taken over
// (it may become the data directory by a rename), the folder created
// owner-only when missing.
Result<std::filesystem::path> prepareDataDir();

// Moves or copies the legacy folder into the data directory when the data
// directory has no database yet.
Status migrateLegacyData(const std::filesystem::path& dataDir);

// After the folder migration: when quillnest.db is absent and plotmill.db is
// present, copies it into place (the original stays). A plotmill.db that
// cannot be read as a database is set aside untouched under a new name
// ("plotmill.db.unreadable-<UTC time>", with a note beside it) so that the
// start goes on with a fresh database; `notice` then receives what the
// author is told, naming where the file is.
Status adoptLegacyDatabase(const std::filesystem::path& dataDir, std::string* notice = nullptr);

// Messages for the author from the start-up, kept in the settings until the
// page takes them (take_startup_notices), so each is shown once.
inline constexpr const char* kStartupNoticesKey = "startup_notices";
Status queueStartupNotice(Database& db, const std::string& text);
// The queued notices (a JSON array of strings), removed as they are read.
Result<Json> takeStartupNotices(Database& db);

// Opens <dataDir>/quillnest.db and brings its schema up to date.
Result<std::unique_ptr<Database>> openDatabase(const std::filesystem::path& dataDir);

// The whole start-up: legacy data, data directory, connection, migrations.
Result<std::unique_ptr<App>> startApp();

}  // namespace qn
