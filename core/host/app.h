// App: the state every command runs against — the data directory and the
// shared connection. Built once at start (host/startup.h) or by tests.
#pragma once

#include <filesystem>
#include <memory>

#include "db/database.h"

namespace qn {

struct App {
  std::filesystem::path dataDir;    // holds quillnest.db and backups/
  std::filesystem::path configDir;  // per-user settings kept outside the database
  std::unique_ptr<Database> db;
};

}  // namespace qn
