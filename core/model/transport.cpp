/*
 * Runs HTTP requests through HttpTransfer and turns their outcomes into service errors. postStream
 * sends a 2xx body through EventStreamReader to the caller's payload handler, under an idle
 * watchdog and a byte limit, and keeps any other body for the error text. exchange collects a
 * whole body up to a limit; fetchWithConnectError and postJson build on it, and postJson also
 * demands a 2xx answer holding JSON. After each transfer the outcome flags are checked in a fixed
 * order, with cancellation first.
 */
#include "model/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "common/jstext.h"
#include "common/utf8.h"
#include "model/http_transfer.h"
#include "model/net_failure.h"
#include "model/sse_reader.h"
#include "model/url.h"

namespace qn {

namespace {

// Limits how much of an error body is kept; the message later uses only a few hundred UTF-16 units
// of it.
constexpr size_t kErrorBodyCap = 1u << 20;  // enough for any excerpt

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool statusOk(int s) { return s >= 200 && s <= 299; }
// Statuses that carry no body; postStream counts 204 and 205 as failures even though they are 2xx,
// since it expects a stream.
bool hasNoBody(int s) { return s == 101 || s == 103 || s == 204 || s == 205 || s == 304; }

}  // namespace

Error connectionError(const std::string& url, const std::string& reason) {
  const auto p = parseUrl(url);
  const std::string host = p ? p->hostAndPort() : url;
  return serviceError("无法连接到 " + host + "：" + utf8::sanitize(reason) +
                             "。请检查网络连通性、代理设置或 Base URL 是否正确");
}

Error httpError(const std::string& label, int status, std::string_view body, size_t chars) {
  // The body is sanitized before the cut, and `chars` limits UTF-16 units, not bytes.
  const std::string excerpt = js::utf16Prefix(utf8::sanitize(body), chars);
  const std::string head = label.empty() ? "" : "[" + label + "] ";
  return serviceError(head + "HTTP " + std::to_string(status) + ": " + excerpt, status);
}

Error timeoutError(const std::string& label, int64_t timeoutMs) {
  const std::string head = label.empty() ? "" : "[" + label + "] ";
  return serviceError(head + "请求超时（" + js::numberText(timeoutMs / 1000.0) +
                             " 秒）：请检查网络后重试");
}

Status postStream(const std::string& label, const std::string& url, const HttpHeaders& headers,
                       const Json& body, const CancelToken* signal, const PayloadHandler& onData,
                       const TransportLimits& limits) {
  if (isCancelled(signal)) return cancelledError();
  const std::string text = dumpJson(body);
  EventStreamReader reader;
  // The idle clock starts with the request and is reset only when a whole payload arrives, so
  // comment or blank lines alone do not keep a stream alive.
  int64_t lastData = steadyMs();
  bool timedOut = false;
  bool decided = false;
  bool failed = false;  // the answer is an HTTP error
  bool tooLarge = false;
  int64_t received = 0;
  std::string errBody;
  std::optional<Error> handlerError;

  HttpTransfer t;
  t.method = "POST";
  t.url = url;
  t.headers = &headers;
  t.body = &text;
  t.signal = signal;
  t.tickMs = limits.watchdogPeriodMs;
  t.onTick = [&] {
    if (steadyMs() - lastData > limits.streamIdleMs) {
      timedOut = true;
      return false;
    }
    return true;
  };
  t.onBody = [&](std::string_view piece) {
    if (!decided) {
      decided = true;
      // The status is read once, at the first body piece, and fixes how every later piece is
      // treated.
      const int s = t.currentStatus();
      failed = !statusOk(s) || hasNoBody(s);
    }
    if (failed) {
      // Error bytes do not count toward streamMaxBytes; collecting stops once errBody reaches the
      // cap.
      if (errBody.size() < kErrorBodyCap) errBody.append(piece.substr(0, kErrorBodyCap));
      return true;
    }
    received += static_cast<int64_t>(piece.size());
    if (received > limits.streamMaxBytes) {
      tooLarge = true;
      return false;
    }
    // A false from the payload callback makes feed return false, which stops the transfer;
    // handlerError then holds the reason.
    return reader.feed(piece, [&](std::string_view payload) {
      lastData = steadyMs();
      auto r = onData(payload);
      if (!r.ok()) {
        handlerError = r.takeError();
        return false;
      }
      return true;
    });
  };
  t.run();
  reader.finish();

  if (isCancelled(signal)) return cancelledError();
  // Cancellation wins over every other outcome, and an idle stop is reported before a handler
  // error, an oversized body or an HTTP failure.
  if (t.stop == HttpTransfer::Stop::Tick || timedOut) {
    return serviceError(
        "[" + label + "] 连接空闲超时：已超过 " + js::numberText(limits.streamIdleMs / 1000.0) +
        " 秒未收到模型返回的任何数据，已自动中断。请检查网络/代理；若使用深度思考类模型（如 "
        "deepseek-reasoner、qwen3、glm-4.5 系列），首字耗时可能较长，可换用普通对话模型重试");
  }
  if (handlerError) return std::move(*handlerError);
  if (tooLarge) return connectionError(url, "响应内容过大");
  if (t.status != 0 && (!statusOk(t.status) || hasNoBody(t.status))) {
    // The error body is used only when the transfer ended cleanly, so a cut-off body gives an
    // empty excerpt.
    return httpError(label, t.status, t.code == CURLE_OK ? std::string_view(errBody) : "", 400);
  }
  if (t.stop == HttpTransfer::Stop::Cancelled || t.code == CURLE_ABORTED_BY_CALLBACK) {
    return serviceError("[" + label + "] 请求被中断，请重试");
  }
  if (t.code != CURLE_OK) return connectionError(url, netFailureReason(t.code, t.errorText));
  return okStatus();
}

namespace {

// A whole-body request: the transfer's outcome and the collected body.
struct Exchange {
  HttpTransfer t;
  HttpResponse resp;
  bool tooLarge = false;
};

void exchange(Exchange& x, const std::string& url, const HttpFetchOptions& o) {
  HttpTransfer& t = x.t;
  t.method = o.method;
  t.url = url;
  t.headers = &o.headers;
  t.body = &o.body;
  t.signal = o.signal;
  t.timeoutMs = o.timeoutMs;
  t.followRedirects = o.followRedirects;
  t.httpsRedirectsOnly = o.httpsRedirectsOnly;
  t.onBody = [&x, &o](std::string_view piece) {
    // Checks before appending, so the body never exceeds maxBodyBytes. Example: with 900 bytes
    // held and a limit of 1000, a 200-byte piece stops the transfer and sets tooLarge.
    if (x.resp.body.size() + piece.size() > o.maxBodyBytes) {
      x.tooLarge = true;
      return false;
    }
    x.resp.body.append(piece);
    return true;
  };
  t.run();
  x.resp.status = t.status;
}

}  // namespace

// Any HTTP status comes back as a response; only cancellation, the deadline, the size limit and
// network failures are errors.
Result<HttpResponse> fetchWithConnectError(const std::string& url, const HttpFetchOptions& o) {
  if (isCancelled(o.signal)) return cancelledError();
  Exchange x;
  exchange(x, url, o);
  if (isCancelled(o.signal)) return cancelledError();
  if (x.t.stop == HttpTransfer::Stop::Deadline) return timeoutError(o.label, o.timeoutMs);
  if (x.tooLarge) return connectionError(url, "响应内容过大");
  if (x.t.code != CURLE_OK) return connectionError(url, netFailureReason(x.t.code, x.t.errorText));
  return std::move(x.resp);
}

Result<Json> postJson(const std::string& label, const std::string& url,
                           const HttpHeaders& headers, const Json& body, int64_t timeoutMs,
                           const CancelToken* signal) {
  if (isCancelled(signal)) return cancelledError();
  HttpFetchOptions o;
  o.method = "POST";
  o.headers = headers;
  o.body = dumpJson(body);
  o.timeoutMs = timeoutMs;
  o.signal = signal;
  Exchange x;
  exchange(x, url, o);
  if (isCancelled(signal)) return cancelledError();
  if (x.t.stop == HttpTransfer::Stop::Deadline) return timeoutError(label, timeoutMs);
  const int status = x.resp.status;
  if (status != 0 && !statusOk(status)) {
    // The status is known once headers arrived; a body that then fails to
    // arrive leaves the excerpt empty.
    const bool whole = x.t.code == CURLE_OK && !x.tooLarge;
    return httpError(label, status, whole ? std::string_view(x.resp.body) : "", 300);
  }
  // Checked after the status, so an error answer that was too large still reports its status.
  if (x.tooLarge) return connectionError(url, "响应内容过大");
  if (x.t.code != CURLE_OK) return connectionError(url, netFailureReason(x.t.code, x.t.errorText));
  // A body that does not parse as JSON is reported as a connection error, not an HTTP one.
  Json j = parseJsonOrDiscard(utf8::sanitize(x.resp.body));
  if (j.is_discarded()) return connectionError(url, "响应不是有效的 JSON");
  return j;
}

}  // namespace qn
