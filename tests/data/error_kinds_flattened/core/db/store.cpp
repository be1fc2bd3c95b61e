// A store whose errors lose their kind on the way up.
#include "common/result.h"

namespace qn {

Status save(Database& db) {
  auto r = db.exec("UPDATE t SET v = 1");
  if (!r.ok()) return err(r.error());
  auto w = db.exec("UPDATE t SET v = 2");
  if (!w.ok()) {
    logLine("failed");
    return err(
        "保存失败: " + w.failure().message);
  }
  // Passed on with its kind: allowed, also when a comment says err(r.error()).
  auto s = db.exec("UPDATE t SET v = 3");
  if (!s.ok()) return withContext("保存失败: ", s.takeError());
  if (s->changes == 0) return err("没有可保存的内容");
  auto t = db.exec("UPDATE t SET v = 4");
  if (!t.ok()) logLine("ignored: " + t.error());
  return okStatus();
}

}  // namespace qn
