#include "update/fetch.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

#include "common/ids.h"
#include "host/tasks.h"
#include "model/net_failure.h"

namespace qn {

namespace {

constexpr const char* kLoopbackHosts = "127.0.0.1,localhost,::1";
constexpr const char* kConnectAdvice = "请检查网络连接和代理设置后重试";

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> splitUrl(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* scheme = nullptr;
  char* host = nullptr;
  UrlParts parts;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) parts.scheme = scheme;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) parts.host = host;
  curl_free(scheme);
  curl_free(host);
  if (parts.scheme.empty() || parts.host.empty()) return std::nullopt;
  return parts;
}

bool isLoopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

struct Transfer {
  const FetchOptions* opts = nullptr;
  std::string* text = nullptr;  // memory sink
  int fd = -1;                  // file sink
  uint64_t received = 0;
  bool tooLarge = false;
  bool writeFailed = false;
  int writeErrno = 0;
};

size_t onWrite(char* ptr, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * n;
  if (t->received + len > t->opts->maxBytes) {
    t->tooLarge = true;
    return 0;
  }
  t->received += len;
  if (t->text != nullptr) {
    t->text->append(ptr, len);
    return len;
  }
  size_t done = 0;
  while (done < len) {
    const ssize_t w = ::write(t->fd, ptr + done, len - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->writeFailed = true;
      t->writeErrno = errno;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  return len;
}

int onProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (isCancelled(t->opts->cancel)) return 1;  // aborts the transfer
  if (t->opts->onProgress) {
    t->opts->onProgress(static_cast<uint64_t>(now), total > 0 ? static_cast<uint64_t>(total) : 0);
  }
  return 0;
}

Status perform(const std::string& url, Transfer& t) {
  QN_TRY(checkUpdateUrl(url));
  globalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return err(std::string("无法连接更新服务：网络组件初始化失败。") + kConnectAdvice);
  const FetchOptions& o = *t.opts;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, o.connectTimeoutSec);
  if (o.totalTimeoutSec > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT, o.totalTimeoutSec);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, o.stallTimeoutSec);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quillnest-updater");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (auto parts = splitUrl(url); parts && isLoopback(parts->host)) {
    curl_easy_setopt(c, CURLOPT_NOPROXY, kLoopbackHosts);
  }
  const CURLcode rc = curl_easy_perform(c);
  if (isCancelled(o.cancel)) return err(kTaskCancelled);
  if (t.tooLarge) return err("更新服务返回的数据过大，请稍后再试");
  if (t.writeFailed) {
    return err("写入更新包失败，请确认程序所在文件夹可写且磁盘有剩余空间: " + osError(t.writeErrno));
  }
  if (rc != CURLE_OK) {
    const std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    return err("无法连接更新服务：" + netFailureReason(rc, detail) + "。" + kConnectAdvice);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return err("更新服务返回错误（HTTP " + std::to_string(status) + "），请稍后再试");
  return okStatus();
}

}  // namespace

Status checkUpdateUrl(const std::string& url) {
  auto parts = splitUrl(url);
  if (!parts) return err("更新地址无效: " + url);
  if (parts->scheme == "https") return okStatus();
  if (parts->scheme == "http" && isLoopback(parts->host)) return okStatus();
  return err("更新地址必须使用 HTTPS: " + url);
}

Result<std::string> fetchText(const std::string& url, const FetchOptions& opts) {
  std::string body;
  Transfer t;
  t.opts = &opts;
  t.text = &body;
  QN_TRY(perform(url, t));
  return body;
}

Status fetchToFile(const std::string& url, int fd, const FetchOptions& opts) {
  Transfer t;
  t.opts = &opts;
  t.fd = fd;
  return perform(url, t);
}

}  // namespace qn
