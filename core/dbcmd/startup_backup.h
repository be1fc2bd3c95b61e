// The backup the serving program takes as it starts.
//
// beginStartupBackup runs it on a thread of its own while the window and
// the page come up (the database is idle then); the page's first
// `backup_database` with `atStart` answers with it instead of making a
// second copy. finishStartupBackup waits for it; it is called before the
// App goes away.
#pragma once

#include <memory>
#include <mutex>

#include "kernel/app.h"

namespace qn {

struct StartupBackup;  // the running backup (dbcmd/backup.cpp)

// App::backups: the start-up backup of this App, from beginStartupBackup
// until finishStartupBackup.
struct BackupState {
  std::mutex mu;
  std::shared_ptr<StartupBackup> atStart;
};

void beginStartupBackup(App& app);
void finishStartupBackup(App& app);

}  // namespace qn
