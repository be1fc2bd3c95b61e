// backup_database: a consistent copy of the database into <data>/backups,
// named "quillnest-backup-YYYYMMDD-HHMMSS.db" (UTC), five kept.
//
// The copy is made with VACUUM INTO under the connection lock; rotation runs
// afterwards without it. Every "*.db" entry of the folder takes part in
// rotation, oldest name first, except the file this call just wrote.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/ids.h"
#include "host/commands.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBackupsKept = 5;

std::string utcStamp(int64_t ms) {
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tmv {};
  gmtime_r(&secs, &tmv);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tmv);
  return buf;
}

void rotate(const fs::path& dir, const fs::path& keep) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<std::string> backups;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension() == ".db") backups.push_back(p.string());
  }
  std::sort(backups.begin(), backups.end());
  size_t remaining = backups.size();
  for (const auto& b : backups) {
    if (remaining <= kBackupsKept) break;
    if (b == keep.string()) continue;
    std::error_code rm;
    fs::remove(b, rm);  // a failed deletion still leaves the list
    --remaining;
  }
}

}  // namespace

Result<Json> backupDatabase(App& app) {
  if (app.dataDir.empty()) return err("failed to resolve app data dir");
  const fs::path dir = app.dataDir / "backups";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("创建备份目录失败: " + osError(ec.value()));
  const fs::path target = dir / ("quillnest-backup-" + utcStamp(nowMs()) + ".db");
  {
    QN_ASSIGN_OR_RETURN(auto lock, DbLock::acquire(*app.db));
    auto r = run(*app.db, "VACUUM INTO ?1", {target.string()});
    if (!r.ok()) return err("备份失败: " + r.error());
  }
  rotate(dir, target);
  return Json(target.string());
}

void registerBackupCommands(CommandRegistry& r) {
  r.add({"backup_database", {}, false, [](App& a, const Json&) { return backupDatabase(a); }});
}

}  // namespace qn
