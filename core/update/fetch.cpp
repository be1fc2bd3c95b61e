/*
 * Downloads update data over HTTPS, or over plain HTTP to a loopback host, into memory or an open
 * file descriptor. fetchText and fetchToFile each set up a Sink and hand it to perform. perform
 * checks the URL, runs one HttpTransfer with the caller's timeouts, cancel token and progress
 * callback, and turns the outcome into one user-facing error. The Sink enforces maxBytes across
 * the whole body and records write failures, so perform can report them after the transfer stops.
 */
#include "update/fetch.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/ids.h"
#include "common/os_failure.h"
#include "kernel/cancel.h"
#include "model/http_transfer.h"
#include "model/net_failure.h"
#include "model/url.h"

namespace qn {

namespace {

constexpr const char* kConnectAdvice = "请检查网络连接和代理设置后重试";

// Plain HTTP is accepted only for these hosts; IPv6 loopback is listed both bracketed and bare.
bool isLoopback(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// Where a transfer's body goes: memory (up to maxBytes) or a file.
struct Sink {
  const FetchOptions* opts = nullptr;
  std::string* text = nullptr;  // memory sink
  int fd = -1;                  // file sink
  uint64_t received = 0;
  bool tooLarge = false;
  bool writeFailed = false;
  int writeErrno = 0;

  // The size check runs before anything is stored, so a piece that would cross maxBytes is
  // rejected whole, and returning false stops the transfer. For example, with maxBytes 100, 90
  // received and a piece of 20, tooLarge is set and nothing is written.
  bool take(std::string_view piece) {
    if (received + piece.size() > opts->maxBytes) {
      tooLarge = true;
      return false;
    }
    received += piece.size();
    if (text != nullptr) {
      text->append(piece);
      return true;
    }
    size_t done = 0;
    while (done < piece.size()) {
      const ssize_t w = ::write(fd, piece.data() + done, piece.size() - done);
      if (w < 0) {
        // Interrupted writes are retried, and short writes loop until the whole piece is written.
        if (errno == EINTR) continue;
        writeFailed = true;
        writeErrno = errno;
        return false;
      }
      done += static_cast<size_t>(w);
    }
    return true;
  }
};

// How often a download reports its progress.
constexpr int64_t kProgressTickMs = 250;

// Outcomes are checked in a fixed order: cancellation first, then the sink's size and write
// failures, then the deadline, the curl code and the HTTP status. This reports the most specific
// reason.
Status perform(const std::string& url, Sink& sink) {
  QN_TRY(checkUpdateUrl(url));
  const FetchOptions& o = *sink.opts;
  HttpTransfer t;
  t.url = url;
  t.followRedirects = true;  // to HTTPS only
  t.maxRedirects = 5;
  t.userAgent = "quillnest-updater";
  t.signal = o.cancel;
  // FetchOptions holds seconds, while these two transfer fields take milliseconds.
  t.connectTimeoutMs = o.connectTimeoutSec * 1000;
  t.timeoutMs = o.totalTimeoutSec * 1000;
  t.stallSec = o.stallTimeoutSec;
  t.onBody = [&sink](std::string_view piece) { return sink.take(piece); };
  if (o.onProgress) {
    t.tickMs = kProgressTickMs;
    // The tick callback always returns true, so it only reports and never stops the transfer.
    t.onTick = [&] {
      o.onProgress(sink.received, t.contentLength());
      return true;
    };
  }
  t.run();
  if (isCancelled(o.cancel)) return cancelledError();
  if (sink.tooLarge) return err("更新服务返回的数据过大，请稍后再试");
  if (sink.writeFailed) {
    return withContext("写入更新包失败，请确认程序所在文件夹可写且磁盘有剩余空间: ", osFailure(sink.writeErrno));
  }
  if (t.stop == HttpTransfer::Stop::Deadline) {
    return err("无法连接更新服务：" + netFailureReason(CURLE_OPERATION_TIMEDOUT, "") + "。" + kConnectAdvice);
  }
  if (t.code != CURLE_OK) {
    return err("无法连接更新服务：" + netFailureReason(t.code, t.errorText) + "。" + kConnectAdvice);
  }
  if (t.status != 200) return err("更新服务返回错误（HTTP " + std::to_string(t.status) + "），请稍后再试");
  // A final report passes received as both values, so progress reaches full even when the content
  // length was unknown.
  if (o.onProgress) o.onProgress(sink.received, sink.received);
  return okStatus();
}

}  // namespace

Status checkUpdateUrl(const std::string& url) {
  auto parts = parseUrl(url);
  if (!parts) return err("更新地址无效: " + url);
  if (parts->scheme == "https") return okStatus();
  if (parts->scheme == "http" && isLoopback(parts->host)) return okStatus();
  return err("更新地址必须使用 HTTPS: " + url);
}

// The body is returned only when perform succeeds; on failure, whatever was received is discarded.
Result<std::string> fetchText(const std::string& url, const FetchOptions& opts) {
  std::string body;
  Sink sink;
  sink.opts = &opts;
  sink.text = &body;
  QN_TRY(perform(url, sink));
  return body;
}

// The caller owns fd: it is neither opened nor closed here, and a failed download can leave
// partial data in it.
Status fetchToFile(const std::string& url, int fd, const FetchOptions& opts) {
  Sink sink;
  sink.opts = &opts;
  sink.fd = fd;
  return perform(url, sink);
}

}  // namespace qn
