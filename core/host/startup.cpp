#include "host/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "common/ids.h"
#include "db/migrations.h"
#include "services/vec_extension.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

Result<fs::path> xdgBase(const char* var, const char* fallbackUnderHome) {
  std::string base = envOr(var);
  if (base.empty() || base[0] != '/') {
    const std::string home = envOr("HOME");
    if (home.empty()) return err("failed to resolve app data dir");
    base = home + "/" + fallbackUnderHome;
  }
  return fs::path(base);
}

Error fsError(const std::error_code& ec) { return err(osError(ec.value())); }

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
    return err(osError(e));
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

}  // namespace

Result<fs::path> resolveDataDir() {
  const std::string over = envOr("QUILLNEST_DATA_DIR");
  if (!over.empty()) return fs::path(over);
  QN_ASSIGN_OR_RETURN(fs::path base, xdgBase("XDG_DATA_HOME", ".local/share"));
  return base / kAppId;
}

Result<fs::path> resolveConfigDir() {
  const std::string over = envOr("QUILLNEST_CONFIG_DIR");
  if (!over.empty()) return fs::path(over);
  QN_ASSIGN_OR_RETURN(fs::path base, xdgBase("XDG_CONFIG_HOME", ".config"));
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
    if (moved) ::chmod(dataDir.c_str(), 0700);
  }
  if (!moved) {
    fs::create_directories(dataDir, ec);
    if (ec) return fsError(ec);
    QN_TRY(copyTree(legacy, dataDir));
  }
  return shelveLegacyBackups(dataDir);
}

Status adoptLegacyDatabase(const fs::path& dataDir) {
  std::error_code ec;
  const fs::path live = dataDir / kDbFileName;
  const fs::path old = dataDir / kLegacyDbFileName;
  if (fs::exists(live, ec) || !fs::is_regular_file(old, ec)) return okStatus();
  // Copy through SQLite so a file in WAL mode arrives whole, then move into
  // place in one rename; a crash in between leaves only the temporary file.
  const fs::path tmp = dataDir / "quillnest.db.adopting";
  fs::remove(tmp, ec);
  {
    QN_ASSIGN_OR_RETURN(auto src, Database::open(old.string()));
    auto r = run(*src, "VACUUM INTO ?1", {tmp.string()});
    if (!r.ok()) return err("迁移旧数据库失败: " + r.error());
  }
  fs::rename(tmp, live, ec);
  if (ec) return fsError(ec);
  return okStatus();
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
  QN_ASSIGN_OR_RETURN(auto db, Database::open(file.string()));
  // A database that only reads would take every edit and keep none of it.
  if (auto w = db->checkWritable(); !w.ok()) {
    return err("无法写入数据库文件 " + file.string() + "：" + unwritableCause(file, w.error()) +
               "。请恢复写入权限后再启动");
  }
  QN_TRY(prepareConnection(*db));
  return db;
}

Result<fs::path> prepareDataDir() {
  QN_ASSIGN_OR_RETURN(fs::path dataDir, resolveDataDir());
  QN_TRY(migrateLegacyData(dataDir));
  std::error_code ec;
  if (!fs::exists(dataDir, ec)) {
    fs::create_directories(dataDir, ec);
    if (ec) return fsError(ec);
    ::chmod(dataDir.c_str(), 0700);  // the author's books are nobody else's
  }
  return dataDir;
}

Result<std::unique_ptr<App>> startApp() {
  // Every connection, the legacy copy's included, gets vec0.
  QN_TRY(loadVecExtension());
  QN_ASSIGN_OR_RETURN(fs::path dataDir, resolveDataDir());
  QN_TRY(migrateLegacyData(dataDir));
  std::error_code ec;
  if (!fs::exists(dataDir, ec)) {
    fs::create_directories(dataDir, ec);
    if (ec) return fsError(ec);
    ::chmod(dataDir.c_str(), 0700);  // the author's books are nobody else's
  }
  QN_TRY(adoptLegacyDatabase(dataDir));
  auto app = std::make_unique<App>();
  app->dataDir = dataDir;
  QN_ASSIGN_OR_RETURN(app->configDir, resolveConfigDir());
  QN_ASSIGN_OR_RETURN(app->db, openDatabase(dataDir));
  return app;
}

}  // namespace qn
