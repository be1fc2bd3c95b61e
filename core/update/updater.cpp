#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "common/ids.h"
#include "kernel/commands.h"
#include "kernel/process.h"
#include "kernel/app_info.h"
#include "kernel/tasks.h"
#include "model/settings_io.h"
#include "update/fetch.h"
#include "update/minisign.h"
#include "update/version.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

// The release signing key (minisign, key id 60843D9D65BED86A). Its secret
// half belongs to whoever publishes releases and is never kept in this
// repository; replace this line with the publisher's key if it changes.
constexpr const char* kReleasePublicKey = "RWRq2L5lnT2EYCTe1aO281WALzDBDufUH2icD7igvxO8/P0BW+cTSjJr";

constexpr const char* kBadManifest = "更新清单格式无效，请稍后再试";
constexpr const char* kInstallFailed = "安装更新失败，请确认程序所在文件夹可写后重试: ";
constexpr uint64_t kMaxPackageBytes = 256u << 20;

std::string trimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool newerThanRunning(const std::string& version) {
  const auto offered = parseVersion(version);
  const auto running = parseVersion(kAppVersion);
  return offered && running && compareVersions(*offered, *running) > 0;
}

// The version as shown to the author: without the "v" some publishers put
// in front (the page writes its own "v" before it).
std::string plainVersion(std::string v) {
  if (!v.empty() && (v[0] == 'v' || v[0] == 'V')) v.erase(0, 1);
  return v;
}

// The offer, or an empty one when the manifest names the running version or
// an older one: then what platforms it lists does not matter. Only a newer
// version needs a package for this platform.
Result<UpdateOffer> parseManifest(const std::string& text) {
  const Json j = parseJsonOrDiscard(text);
  if (!j.is_object() || !j.contains("version") || !j["version"].is_string()) return err(kBadManifest);
  const std::string version = j["version"].get<std::string>();
  if (!parseVersion(version)) return err(kBadManifest);
  if (!newerThanRunning(version)) return UpdateOffer{};
  UpdateOffer o;
  o.version = plainVersion(version);
  if (j.contains("notes") && j["notes"].is_string()) o.notes = j["notes"].get<std::string>();
  const Json* platform = nullptr;
  if (j.contains("platforms") && j["platforms"].is_object() && j["platforms"].contains(kUpdatePlatform)) {
    platform = &j["platforms"][kUpdatePlatform];
  }
  if (platform == nullptr || !platform->is_object()) return err("更新清单中没有适用于本平台的安装包");
  const auto url = platform->find("url");
  const auto sig = platform->find("signature");
  if (url == platform->end() || !url->is_string() || sig == platform->end() || !sig->is_string()) {
    return err(kBadManifest);
  }
  o.url = url->get<std::string>();
  o.signature = sig->get<std::string>();
  return o;
}

// "version:<v>" as one field of the signed comment (fields split by blanks).
// The version may be written with or without its "v" on either side.
bool trustedCommentNames(const std::string& comment, const std::string& version) {
  std::istringstream in(comment);
  std::string field;
  while (in >> field) {
    if (field.rfind("version:", 0) == 0 && plainVersion(field.substr(8)) == plainVersion(version)) return true;
  }
  return false;
}

Status syncDir(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return err(kInstallFailed + osError(errno));
  const int rc = ::fsync(fd);
  const int e = errno;
  ::close(fd);
  if (rc != 0) return err(kInstallFailed + osError(e));
  return okStatus();
}

// A temporary file beside the target, removed on every path that does not
// rename it into place.
class StagedFile {
 public:
  static Result<StagedFile> create(const fs::path& dir) {
    std::string tmpl = (dir / ".quillnest-update-XXXXXX").string();
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) return err("无法写入程序所在文件夹，请确认有写入权限后重试: " + osError(errno));
    return StagedFile(fd, tmpl);
  }
  StagedFile(StagedFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; o.path_.clear(); }
  ~StagedFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const fs::path& path() const { return path_; }
  // Into place over target: mode, flush, rename, flush the folder.
  Status commit(const fs::path& target, mode_t mode) {
    if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) return err(kInstallFailed + osError(errno));
    ::close(fd_);
    fd_ = -1;
    if (::rename(path_.c_str(), target.c_str()) != 0) return err(kInstallFailed + osError(errno));
    path_.clear();
    return syncDir(target.parent_path());
  }

 private:
  StagedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  fs::path path_;
};

}  // namespace

UpdateTrust& updateTrust() {
  static UpdateTrust trust{kReleasePublicKey, executablePath()};
  return trust;
}

Result<std::string> updateBaseUrl(App& app) {
  QN_ASSIGN_OR_RETURN(std::optional<std::string> stored, settingGet(app, kUpdateBaseUrlKey));
  std::string base = stored.value_or(std::string());
  if (base.find_first_not_of(" \t") == std::string::npos) base = kDefaultUpdateBaseUrl;
  base = trimSlash(base);
  QN_TRY(checkUpdateUrl(base));
  return base;
}

Result<UpdateOffer> fetchUpdateOffer(const std::string& baseUrl, CancelToken* cancel) {
  FetchOptions opts;
  opts.totalTimeoutSec = 30;
  opts.cancel = cancel;
  QN_ASSIGN_OR_RETURN(std::string text, fetchText(trimSlash(baseUrl) + "/updates/latest.json", opts));
  return parseManifest(text);
}

Result<Json> checkForUpdate(App& app) {
  QN_ASSIGN_OR_RETURN(std::string base, updateBaseUrl(app));
  QN_ASSIGN_OR_RETURN(UpdateOffer offer, fetchUpdateOffer(base, nullptr));
  if (offer.version.empty()) return Json{{"status", "latest"}, {"version", kAppVersion}};
  return Json{{"status", "available"},
              {"version", offer.version},
              {"currentVersion", kAppVersion},
              {"notes", offer.notes}};
}

Result<Json> installUpdate(const UpdateOffer& offer, const UpdateTrust& trust, CancelToken* cancel,
                           const std::function<void(uint64_t, uint64_t)>& onProgress) {
  if (!newerThanRunning(offer.version)) return err("当前已是最新版本");
  if (trust.target.empty()) return err("无法确定程序位置，无法自动安装，请手动下载安装新版本");
  QN_TRY(checkUpdateUrl(offer.url));
  // Everything about the signature that can be checked before downloading is.
  QN_ASSIGN_OR_RETURN(MinisignKey key, parseMinisignKey(trust.publicKey));
  QN_ASSIGN_OR_RETURN(MinisignSignature sig, parseMinisignSignature(offer.signature));
  if (key.keyId != sig.keyId) return err("更新包的签名密钥与内置公钥不符");

  struct stat st {};
  mode_t mode = 0755;
  if (::stat(trust.target.c_str(), &st) == 0) mode = st.st_mode & 0777;
  QN_ASSIGN_OR_RETURN(StagedFile staged, StagedFile::create(trust.target.parent_path()));

  FetchOptions opts;
  opts.maxBytes = kMaxPackageBytes;
  opts.cancel = cancel;
  opts.onProgress = onProgress;
  auto fetched = fetchToFile(offer.url, staged.fd(), opts);
  if (!fetched.ok()) {
    if (fetched.cancelled()) return cancelledError();
    return err("下载更新失败：" + fetched.error());
  }
  if (isCancelled(cancel)) return cancelledError();

  auto comment = verifyMinisignFile(key, sig, staged.path());
  if (!comment.ok()) return err(comment.error() + "，已拒绝安装");
  if (!trustedCommentNames(*comment, offer.version)) return err("更新包版本与清单不符，已拒绝安装");
  if (isCancelled(cancel)) return cancelledError();

  QN_TRY(staged.commit(trust.target, mode));
  return Json{{"version", offer.version}, {"installed", true}};
}

}  // namespace qn
