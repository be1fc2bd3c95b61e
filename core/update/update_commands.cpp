// Commands of the updater: check_update, the update_download task and
// restart_app (see update/updater.h for the manifest and the checks).
#include <chrono>

#include "kernel/commands.h"
#include "kernel/process.h"
#include "kernel/tasks.h"
#include "update/updater.h"

namespace qn {

namespace {

Result<Json> checkUpdate(App& app, const Json&) { return checkForUpdate(app); }

// Download, verification and replacement of the executable, as a task with
// `update_progress` events (at most about ten a second, and the last one).
Result<Json> runUpdateDownload(TaskContext& ctx) {
  ctx.setProgress("checking", "正在检查更新…");
  QN_ASSIGN_OR_RETURN(std::string base, updateBaseUrl(ctx.app()));
  QN_ASSIGN_OR_RETURN(UpdateOffer offer, fetchUpdateOffer(base, ctx.cancelToken()));
  if (offer.version.empty()) return err("当前已是最新版本");
  ctx.setProgress("downloading", "正在下载更新…", Json{{"version", offer.version}});
  auto last = std::chrono::steady_clock::time_point{};
  uint64_t lastBytes = 0;
  bool sentComplete = false;
  auto progress = [&](uint64_t downloaded, uint64_t total) {
    const auto now = std::chrono::steady_clock::now();
    const bool complete = total > 0 && downloaded >= total;
    if (complete ? sentComplete
                 : (downloaded == lastBytes || now - last < std::chrono::milliseconds(100))) {
      return;
    }
    sentComplete = complete;
    last = now;
    lastBytes = downloaded;
    ctx.publish("update_progress", Json{{"downloaded", downloaded}, {"total", total}});
  };
  auto installed = installUpdate(offer, updateTrust(), ctx.cancelToken(), progress);
  if (installed.ok()) ctx.setProgress("installed", "更新已安装");
  return installed;
}

Result<Json> restartApp(App&, const Json&) {
  if (!isServing()) return err("只有在界面模式下才能重启");
  requestExit(ExitRequest::Restart);
  return Json(nullptr);
}

}  // namespace

void registerUpdateCommands(CommandRegistry& r) {
  r.add({.name = "check_update", .usesDb = false, .handler = checkUpdate});
  r.add({.name = "restart_app", .usesDb = false, .handler = restartApp});
  registerTaskKind(r, {.kind = "update_download", .run = runUpdateDownload});
}

}  // namespace qn
