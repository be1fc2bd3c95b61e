// backup_database: a consistent copy of the database into <data>/backups,
// named "quillnest-backup-YYYYMMDD-HHMMSS.db" (UTC), five kept.
//
// The copy is made with VACUUM INTO on a connection of its own (the app's
// connection is not held meanwhile); rotation runs afterwards. Only files
// whose names are exactly this backup's own form take part in rotation,
// oldest name first, except the file this call just wrote: the name is
// matched byte for byte here, never by the file system, so a foreign file
// in the folder (notes.db, NOTES.DB, a differently cased backup name on a
// case-insensitive Windows volume) is never deleted.
//
// A backup only ever appears whole under its ".db" name: VACUUM INTO writes
// "<name>.db.part" (which rotation does not count), the file is synced, and
// then linked to its final name, which fails rather than replace an existing
// backup. A torn copy never takes the place of a good one.
//
// Backups of every process on the data directory (the server's own and a
// command line's) take turns: each holds an flock on the backups folder
// for its whole run, and a second one waits for it. Holding that lock
// proves that no other backup is writing, so every ".part" file and its
// "-journal" found then is a leftover of a run that was cut off, and is
// removed. A backup whose name was taken by one published after it was
// requested (the two ran at once) waits for the next second; two backups
// requested one after the other within a second still fail as below.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <memory>
#include <thread>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "db/folder_lock.h"
#include "dbcmd/startup_backup.h"

#include "common/ids.h"
#include "common/os_failure.h"
#include "common/owner_only.h"
#include "kernel/commands.h"
#include "kernel/tasks.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

constexpr size_t kBackupsKept = 5;
constexpr const char* kPartSuffix = ".part";
// SQLite's own words when the VACUUM INTO target exists.
constexpr const char* kTargetExists = "output file already exists";

std::string utcStamp(int64_t ms) {
  const time_t secs = static_cast<time_t>(ms / 1000);
  struct tm tmv {};
  gmtime_r(&secs, &tmv);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tmv);
  return buf;
}

constexpr std::string_view kBackupPrefix = "quillnest-backup-";
constexpr std::string_view kBackupExtension = ".db";

// "quillnest-backup-YYYYMMDD-HHMMSS.db", exactly, in these cases.
bool isBackupName(std::string_view name) {
  constexpr size_t kStampLength = 15;  // YYYYMMDD-HHMMSS
  if (name.size() != kBackupPrefix.size() + kStampLength + kBackupExtension.size()) return false;
  if (name.substr(0, kBackupPrefix.size()) != kBackupPrefix) return false;
  if (name.substr(name.size() - kBackupExtension.size()) != kBackupExtension) return false;
  const std::string_view stamp = name.substr(kBackupPrefix.size(), kStampLength);
  for (size_t i = 0; i < stamp.size(); ++i) {
    const bool ok = i == 8 ? stamp[i] == '-' : (stamp[i] >= '0' && stamp[i] <= '9');
    if (!ok) return false;
  }
  return true;
}

void rotate(const fs::path& dir, const fs::path& keep) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<std::string> backups;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (isBackupName(p.filename().string())) backups.push_back(p.string());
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

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Copies, and their journals, left by a backup that was cut off. Only
// called with the folder's lock held.
void removePartials(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("quillnest-backup-", 0) != 0) continue;
    if (endsWith(name, kPartSuffix) || endsWith(name, std::string(kPartSuffix) + "-journal")) {
      std::error_code rm;
      fs::remove(it->path(), rm);
    }
  }
}

Status syncPath(const fs::path& p, int flags) {
  const int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return osFailure(errno);
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return osFailure(e);
  return okStatus();
}

// The copy, synced, under its final name; never over an existing file.
Status publishCopy(const fs::path& partial, const fs::path& target) {
  QN_TRY(syncPath(partial, O_RDONLY));
  if (::link(partial.c_str(), target.c_str()) != 0) {
    const int e = errno;
    ::unlink(partial.c_str());
    return err(e == EEXIST ? std::string(kTargetExists) : osError(e));
  }
  ::unlink(partial.c_str());
  return syncPath(target.parent_path(), O_RDONLY | O_DIRECTORY);
}

// The copy itself: made, synced, named and rotated.
Result<Json> copyDatabase(App& app) {
  if (app.dataDir.empty()) return err("failed to resolve app data dir");
  const fs::path dir = app.dataDir / "backups";
  std::error_code ec;
  // A backup is the whole book: the folder this program makes, and every
  // copy in it, are owner-only.
  if (!ensureOwnerOnlyDir(dir)) {
    fs::create_directories(dir, ec);
    if (ec) return withContext("创建备份目录失败: ", osFailure(ec.value()));
  }
  // The name this backup would take when it was asked for, and whether a
  // backup already held it then. A name found taken after the wait for the
  // folder, that was free when asked (or is of a later second), was taken by
  // a backup that ran at the same time: this one moves to the next second.
  const fs::path askedName = dir / ("quillnest-backup-" + utcStamp(nowMs()) + ".db");
  const bool takenWhenAsked = fs::exists(askedName, ec);
  auto folder = FolderLock::acquire(dir);
  if (!folder.ok()) return withContext("备份失败: ", folder.takeError());
  fs::path target = dir / ("quillnest-backup-" + utcStamp(nowMs()) + ".db");
  for (int i = 0; i < 30 && !(takenWhenAsked && target == askedName) && fs::exists(target, ec); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    target = dir / ("quillnest-backup-" + utcStamp(nowMs()) + ".db");
  }
  const fs::path partial = target.string() + kPartSuffix;
  // A file database is copied through a connection of its own: in WAL mode
  // its read sees the last committed state while the app's connection goes
  // on answering (the start-up backup of a long book no longer holds up the
  // first chapter list). A database without a file is copied under the lock.
  std::unique_ptr<Database> own;
  if (const std::string& path = app.db->path(); !path.empty() && path != ":memory:" && fs::exists(path, ec)) {
    auto opened = Database::open(path);
    if (opened.ok()) own = std::move(opened.value());
  }
  {
    std::unique_ptr<DbLock> lock;
    if (!own) {
      QN_ASSIGN_OR_RETURN(lock, DbLock::acquire(*app.db));
    }
    Database& source = own ? *own : *app.db;
    if (fs::exists(target, ec)) return err(std::string("备份失败: ") + kTargetExists);
    removePartials(dir);
    // VACUUM INTO writes into an empty file that is there already, keeping
    // its mode (a file SQLite made itself would be readable by all).
    ensureOwnerOnlyFile(partial);
    auto r = run(source, "VACUUM INTO ?1", {partial.string()});
    if (!r.ok()) {
      fs::remove(partial, ec);
      return withContext("备份失败: ", r.takeError());
    }
    if (auto s = publishCopy(partial, target); !s.ok()) return withContext("备份失败: ", s.takeError());
  }
  own.reset();
  rotate(dir, target);
  return Json(target.string());
}

}  // namespace

// A backup, shown among the running jobs while it is copied (a large book
// takes seconds); the job's result names the file written.
Result<Json> backupDatabase(App& app) {
  TrackedWork track(app, "backup", std::nullopt, "copying", "正在备份数据库…");
  Result<Json> out = copyDatabase(app);
  if (out.ok()) {
    track.done(Json{{"path", *out}});
  } else {
    track.failed(out.failure());
  }
  return out;
}

// The backup taken as the program starts.
struct StartupBackup {
  std::promise<Result<Json>> done;
  std::shared_future<Result<Json>> result = done.get_future().share();
  std::atomic<bool> taken{false};
  std::thread worker;
  ~StartupBackup() {
    if (worker.joinable()) worker.join();
  }
};

namespace {

std::shared_ptr<StartupBackup> startupBackupOf(const App& app) {
  if (!app.backups) return nullptr;
  std::lock_guard<std::mutex> lock(app.backups->mu);
  return app.backups->atStart;
}

}  // namespace

void beginStartupBackup(App& app) {
  auto b = std::make_shared<StartupBackup>();
  b->worker = std::thread([&app, raw = b.get()] { raw->done.set_value(backupDatabase(app)); });
  std::lock_guard<std::mutex> lock(app.backups->mu);
  app.backups->atStart = std::move(b);
}

void finishStartupBackup(App& app) {
  std::shared_ptr<StartupBackup> b;
  if (app.backups) {
    std::lock_guard<std::mutex> lock(app.backups->mu);
    b = std::move(app.backups->atStart);
  }
  if (b && b->worker.joinable()) b->worker.join();
}

void registerBackupCommands(CommandRegistry& r) {
  // `atStart`: the page's boot; the first one takes the backup made as the
  // program started, a later one (the page reloaded) makes a new one.
  r.add({.name = "backup_database",
         .args = {{"atStart", ArgType::Boolean, true}},
         .usesDb = false,
         .handler = [](App& a, const Json& args) {
           const auto it = args.is_object() ? args.find("atStart") : args.end();
           const bool atStart = it != args.end() && it->is_boolean() && it->get<bool>();
           if (atStart) {
             if (auto b = startupBackupOf(a); b && !b->taken.exchange(true)) return b->result.get();
           }
           return backupDatabase(a);
         }});
}

}  // namespace qn
