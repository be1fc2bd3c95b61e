#include "update/updater.h"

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
#include "update/install.h"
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
  if (j.contains("platforms") && j["platforms"].is_object() && j["platforms"].contains(updatePlatform())) {
    platform = &j["platforms"][updatePlatform()];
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

  QN_ASSIGN_OR_RETURN(StagedFile staged, StagedFile::create(trust.target.parent_path()));

  FetchOptions opts;
  opts.maxBytes = kMaxPackageBytes;
  opts.cancel = cancel;
  opts.onProgress = onProgress;
  auto fetched = fetchToFile(offer.url, staged.fd(), opts);
  if (!fetched.ok()) {
    if (fetched.cancelled()) return cancelledError();
    return withContext("下载更新失败：", fetched.takeError());
  }
  if (isCancelled(cancel)) return cancelledError();

  auto comment = verifyMinisignFile(key, sig, staged.path());
  if (!comment.ok()) return withContext("", comment.takeError(), "，已拒绝安装");
  if (!trustedCommentNames(*comment, offer.version)) return err("更新包版本与清单不符，已拒绝安装");
  if (isCancelled(cancel)) return cancelledError();

  QN_TRY(staged.commit(trust.target));
  return Json{{"version", offer.version}, {"installed", true}};
}

}  // namespace qn
