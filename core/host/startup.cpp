#include "host/startup.h"

#include "host/app_services.h"
#include "host/start_trace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>
#include <variant>

#include "common/ids.h"
#include "common/os_failure.h"
#include "common/owner_only.h"
#include "db/migrations.h"
#include "db/settings_store.h"
#include "host/data_dir.h"
#include "services/vec_extension.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

Error fsError(const std::error_code& ec) { return osFailure(ec.value()); }

// One file, arriving whole: copied under a temporary name and linked to its
// own name only once complete. A start killed mid-copy must not leave a
// torn file that the next start skips as already copied (a torn
// plotmill.db would fail every later start).
Status copyFileWhole(const fs::path& src, const fs::path& dst) {
  const fs::path tmp = dst.string() + ".copying";
  std::error_code ec;
  fs::copy_file(src, tmp, fs::copy_options::overwrite_existing, ec);
  if (ec) return fsError(ec);
  if (::link(tmp.c_str(), dst.c_str()) != 0 && errno != EEXIST) {
    const int e = errno;
    fs::remove(tmp, ec);
    return osFailure(e);
  }
  fs::remove(tmp, ec);
  return okStatus();
}

// Recursive copy that never overwrites and never follows symbolic links.
Status copyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::directory_iterator it(from, ec);
  if (ec) return fsError(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fsError(ec);
    const fs::path src = it->path();
    const fs::path dst = to / src.filename();
    const auto st = it->symlink_status(ec);
    if (ec) return fsError(ec);
    if (fs::is_symlink(st)) continue;
    if (fs::is_directory(st)) {
      fs::create_directories(dst, ec);
      if (ec) return fsError(ec);
      QN_TRY(copyTree(src, dst));
      continue;
    }
    if (fs::exists(fs::symlink_status(dst, ec))) {
      fs::remove(dst.string() + ".copying", ec);  // linked, then cut off
      continue;
    }
    QN_TRY(copyFileWhole(src, dst));
  }
  if (ec) return fsError(ec);
  return okStatus();
}

// Moves the earlier product's backups out of the rotation's way.
Status shelveLegacyBackups(const fs::path& dataDir) {
  const fs::path backups = dataDir / "backups";
  std::error_code ec;
  if (!fs::is_directory(backups, ec)) return okStatus();
  const fs::path shelf = backups / kLegacyBackupsDir;
  fs::create_directories(shelf, ec);
  if (ec) return fsError(ec);
  for (fs::directory_iterator it(backups, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const fs::path p = it->path();
    if (p.extension() != ".db" || !fs::is_regular_file(it->symlink_status())) continue;
    if (p.filename().string().rfind("quillnest-backup-", 0) == 0) continue;
    std::error_code mv;
    fs::rename(p, shelf / p.filename(), mv);
    if (mv) return fsError(mv);
  }
  if (ec) return fsError(ec);
  return okStatus();
}

std::string utcStamp() {
  const time_t secs = static_cast<time_t>(nowMs() / 1000);
  struct tm tmv {};
  gmtime_r(&secs, &tmv);
  char buf[32];
  strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tmv);
  return buf;
}

// Why the file is plainly no database (its first 16 bytes are not SQLite's
// header), or "" when it may be one; an empty file is a new database to
// SQLite. Read without SQLite, which would first go on to recover (and
// delete) a -wal companion lying beside a file that is no database at all.
std::string headerProblem(const fs::path& p) {
  static constexpr char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                       'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  std::ifstream in(p, std::ios::binary);
  if (!in) return "无法打开文件";
  char head[16] = {};
  in.read(head, sizeof head);
  const auto got = in.gcount();
  if (got == 0) return "";
  if (got < 16 || std::memcmp(head, kHeader, sizeof kHeader) != 0) return "file is not a database";
  return "";
}

// Why the file at `db` cannot be read as a database, or "" when it can.
std::string unreadableReason(Database& db) {
  auto r = queryScalar(db, "PRAGMA quick_check(1)");
  if (!r.ok()) return r.error();
  const auto* text = std::get_if<std::string>(&*r);
  return text != nullptr && *text == "ok" ? std::string() : (text != nullptr ? *text : "完整性检查未通过");
}

// The earlier product's database cannot be read: it is set aside, untouched,
// under a name that says so (its -wal/-shm/-journal companions with it),
// with a note beside it, so that the program can start with a fresh
// database. Nothing is ever deleted. Returns what the author is told.
Result<std::string> setAsideLegacyDatabase(const fs::path& old, const std::string& why) {
  std::error_code ec;
  const std::string base = old.string() + ".unreadable-" + utcStamp();
  std::string aside = base;
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n) aside = base + "-" + std::to_string(n);
  for (const char* companion : {"-wal", "-shm", "-journal"}) {
    const fs::path from = old.string() + companion;
    if (fs::exists(fs::symlink_status(from, ec))) fs::rename(from, aside + companion, ec);
  }
  fs::rename(old, aside, ec);
  if (ec) {
    return err("旧版数据库文件无法读取（" + why + "），也无法改名保留（" + osError(ec.value()) +
               "）。请把 " + old.string() + " 移到别处后重新启动");
  }
  const std::string notice =
      "旧版数据库文件无法读取，未能导入（" + why + "）。原文件未作任何改动，已改名保留在：" + aside +
      "。程序已新建空白数据库继续使用；请妥善保留该文件，切勿删除，可交给熟悉 SQLite 的人尝试修复。";
  std::ofstream(aside + ".说明.txt") << notice << "\n";
  return notice;
}

}  // namespace

Result<fs::path> resolveDataDir() {
  const std::string over = envOr("QUILLNEST_DATA_DIR");
  if (!over.empty()) return fs::path(over);
  QN_ASSIGN_OR_RETURN(fs::path base, userDataBase());
  return base / kAppId;
}

Result<fs::path> resolveConfigDir() {
  const std::string over = envOr("QUILLNEST_CONFIG_DIR");
  if (!over.empty()) return fs::path(over);
  QN_ASSIGN_OR_RETURN(fs::path base, userConfigBase());
  return base / kAppId;
}

Status migrateLegacyData(const fs::path& dataDir) {
  std::error_code ec;
  if (fs::exists(dataDir / kDbFileName, ec)) return okStatus();
  const fs::path parent = dataDir.parent_path();
  if (parent.empty()) return okStatus();
  const fs::path legacy = parent / kLegacyAppId;
  if (!fs::exists(legacy / kLegacyDbFileName, ec) && !fs::exists(legacy / "backups", ec)) {
    // A take-over cut off after the folder was renamed into place: its old
    // backups still have to leave the rotation's way.
    if (fs::exists(dataDir / kLegacyDbFileName, ec)) return shelveLegacyBackups(dataDir);
    return okStatus();
  }
  fs::create_directories(parent, ec);
  if (ec) return fsError(ec);
  bool moved = false;
  if (!fs::exists(dataDir, ec)) {
    fs::rename(legacy, dataDir, ec);
    moved = !ec;
    if (moved) restrictDirToOwner(dataDir);  // made by this program: owner-only
  }
  if (!moved) {
    fs::create_directories(dataDir, ec);
    if (ec) return fsError(ec);
    QN_TRY(copyTree(legacy, dataDir));
  }
  return shelveLegacyBackups(dataDir);
}

Status adoptLegacyDatabase(const fs::path& dataDir, std::string* notice) {
  std::error_code ec;
  const fs::path live = dataDir / kDbFileName;
  const fs::path old = dataDir / kLegacyDbFileName;
  if (fs::exists(live, ec) || !fs::is_regular_file(old, ec)) return okStatus();
  // Copy through SQLite so a file in WAL mode arrives whole, then move into
  // place in one rename; a crash in between leaves only the temporary file.
  const fs::path tmp = dataDir / "quillnest.db.adopting";
  fs::remove(tmp, ec);
  std::string unreadable = headerProblem(old);  // set when the old file itself cannot be read
  if (unreadable.empty()) {
    auto src = Database::open(old.string());
    if (!src.ok()) {
      unreadable = src.error();
    } else if (auto r = run(**src, "VACUUM INTO ?1", {tmp.string()}); !r.ok()) {
      fs::remove(tmp, ec);  // SQLite may have made it before failing
      unreadable = unreadableReason(**src);
      // The old file reads fine: the failure is on the writing side, and
      // the next start tries again.
      if (unreadable.empty()) return withContext("迁移旧数据库失败: ", r.takeError());
    }
  }
  if (!unreadable.empty()) {
    QN_ASSIGN_OR_RETURN(std::string told, setAsideLegacyDatabase(old, unreadable));
    if (notice != nullptr) *notice = std::move(told);
    return okStatus();
  }
  fs::rename(tmp, live, ec);
  if (ec) return fsError(ec);
  return okStatus();
}

Status queueStartupNotice(Database& db, const std::string& text) {
  QN_ASSIGN_OR_RETURN(Json notices, takeStartupNotices(db));
  notices.push_back(text);
  return store::kvSet(db, kStartupNoticesKey, dumpJson(notices));
}

Result<Json> takeStartupNotices(Database& db) {
  QN_ASSIGN_OR_RETURN(std::optional<std::string> text, store::kvGet(db, kStartupNoticesKey));
  Json out = Json::array();
  if (text) {
    const Json stored = parseJsonOrDiscard(*text);
    if (stored.is_array()) {
      for (const auto& n : stored) {
        if (n.is_string()) out.push_back(n);
      }
    }
  }
  QN_TRY(store::kvDelete(db, kStartupNoticesKey));
  return out;
}

namespace {

// Why the database cannot be written, in the author's words.
std::string unwritableCause(const fs::path& file, const std::string& engine) {
  if (::access(file.c_str(), W_OK) != 0) {
    if (errno == EROFS) return "它所在的磁盘是只读的";
    if (errno == EACCES || errno == EPERM) return "文件是只读的（没有写入权限）";
  }
  if (::access(file.parent_path().c_str(), W_OK) != 0) return "它所在的文件夹不可写入";
  return engine == "readonly" ? std::string("文件是只读的") : engine;
}

}  // namespace

Result<std::unique_ptr<Database>> openDatabase(const fs::path& dataDir) {
  const fs::path file = dataDir / kDbFileName;
  // The author's books are nobody else's: the file is made (or tightened)
  // owner-only before SQLite opens it, and SQLite gives its WAL and
  // shared-memory files the same mode; ones left by an older run are
  // tightened too.
  ensureOwnerOnlyFile(file);
  for (const char* companion : {"-wal", "-shm"}) restrictToOwner(fs::path(file.string() + companion));
  QN_ASSIGN_OR_RETURN(auto db, Database::open(file.string()));
  // A database that only reads would take every edit and keep none of it.
  if (auto w = db->checkWritable(); !w.ok()) {
    Error e = w.takeError();
    e.message = "无法写入数据库文件 " + file.string() + "：" + unwritableCause(file, e.message) +
                "。请恢复写入权限后再启动";
    return e;
  }
  QN_TRY(prepareConnection(*db));
  return db;
}

Result<fs::path> prepareDataDir() {
  QN_ASSIGN_OR_RETURN(fs::path dataDir, resolveDataDir());
  QN_TRY(migrateLegacyData(dataDir));
  std::error_code ec;
  if (!fs::exists(dataDir, ec)) {
    // The author's books are nobody else's; a folder that exists keeps the
    // mode its owner gave it (the files inside are owner-only regardless).
    if (!ensureOwnerOnlyDir(dataDir)) {
      fs::create_directories(dataDir, ec);
      if (ec) return fsError(ec);
    }
  }
  return dataDir;
}

Result<std::unique_ptr<App>> startApp() {
  // Every connection, the legacy copy's included, gets vec0.
  QN_TRY(loadVecExtension());
  traceStart("vector extension loaded");
  QN_ASSIGN_OR_RETURN(fs::path dataDir, prepareDataDir());
  std::string notice;
  QN_TRY(adoptLegacyDatabase(dataDir, &notice));
  auto app = std::make_unique<App>();
  app->dataDir = dataDir;
  QN_ASSIGN_OR_RETURN(app->configDir, resolveConfigDir());
  QN_ASSIGN_OR_RETURN(app->db, openDatabase(dataDir));
  if (!notice.empty()) QN_TRY(queueStartupNotice(*app->db, notice));
  startServices(*app);
  return app;
}

}  // namespace qn
