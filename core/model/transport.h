// HTTP transport of the model client, over libcurl.
//
// Three operations, all blocking the calling thread (callers run them on a
// worker or a command thread):
//   - postStream: a POST answered by an event stream; each `data:` payload
//     goes to onData as it arrives. An idle watchdog aborts a stream that
//     sends no payload for `streamIdleMs` (checked every `watchdogPeriodMs`,
//     so the abort comes between the limit and limit + period). A stream
//     longer than `streamMaxBytes` ends with the connection error
//     "响应内容过大", as an over-long body of the other operations does.
//   - postJson: a POST with an overall time limit, answered by JSON.
//   - fetchWithConnectError: a plain request; any transport failure becomes
//     the connection error, the status is not checked.
//
// Cancellation: the caller's token ends every stage — before the send,
// while connecting or waiting for headers, while the body streams — with
// the cancellation outcome. It is decided from the tokens (caller first,
// then the watchdog), never from an error's text.
//
// Proxies: the one rule of model/http_transfer.h (HTTPS_PROXY / HTTP_PROXY
// handed to libcurl explicitly, NO_PROXY honoured, loopback never proxied).
//
// Redirects are not followed unless a request asks for it: a request that
// carries a key must not be replayed to another host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "kernel/cancel.h"
#include "common/result.h"
#include "model/http_transfer.h"
#include "model/model_state.h"

namespace qn {

struct HttpResponse {
  int status = 0;
  std::string body;  // raw bytes
  bool ok() const { return status >= 200 && status <= 299; }
};

// Handles one payload; a failure stops the stream and is returned by
// postStream unchanged (unless the caller cancelled meanwhile).
using PayloadHandler = std::function<Status(std::string_view payload)>;

Status postStream(const std::string& label, const std::string& url, const HttpHeaders& headers,
                       const Json& body, const CancelToken* signal, const PayloadHandler& onData,
                       const TransportLimits& limits);

Result<Json> postJson(const std::string& label, const std::string& url,
                           const HttpHeaders& headers, const Json& body, int64_t timeoutMs,
                           const CancelToken* signal = nullptr);

struct HttpFetchOptions {
  std::string method = "GET";
  HttpHeaders headers;
  std::string body;          // sent when method is not GET
  int64_t timeoutMs = 0;     // 0: no overall limit
  size_t maxBodyBytes = 64u << 20;
  bool followRedirects = false;
  bool httpsRedirectsOnly = true;  // when following: never to plain http
  const CancelToken* signal = nullptr;
  std::string label;  // names the service in the time-out message, when set
};

// Fails with the connection error, the time-out message (when a limit is
// set and passes) or the cancellation; otherwise returns the response
// whatever its status. A body over maxBodyBytes fails as a connection error.
Result<HttpResponse> fetchWithConnectError(const std::string& url, const HttpFetchOptions& options);

// The connection error for a URL (no status).
Error connectionError(const std::string& url, const std::string& reason);

// "[label] HTTP status: excerpt" with the excerpt cut to `chars` UTF-16 units.
Error httpError(const std::string& label, int status, std::string_view body, size_t chars);

// "请求超时（N 秒）：请检查网络后重试", prefixed with "[label] " when a label is given.
Error timeoutError(const std::string& label, int64_t timeoutMs);

}  // namespace qn
