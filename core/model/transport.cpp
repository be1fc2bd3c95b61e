#include "model/transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "common/jstext.h"
#include "model/net_failure.h"
#include "model/sse_reader.h"
#include "model/url.h"

namespace qn {

namespace {

constexpr size_t kErrorBodyCap = 1u << 20;  // enough for any excerpt

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string envValue(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return {};
}

// Header text without line breaks or NULs, which would split the request.
std::string headerSafe(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '\r' && c != '\n' && c != '\0') out.push_back(c);
  }
  return out;
}

// One request on its own easy and multi handle, driven by a poll loop that
// wakes for network activity, for the caller's token and for the watchdog.
struct Transfer {
  enum class Stop { None, Cancelled, Tick, Deadline, Body };

  std::string method = "GET";
  std::string url;
  const HttpHeaders* headers = nullptr;
  const std::string* body = nullptr;
  bool followRedirects = false;
  bool httpsRedirectsOnly = true;
  const CancelToken* signal = nullptr;
  std::function<bool(std::string_view)> onBody;  // false stops the transfer
  std::function<bool()> onTick;                  // false stops the transfer
  int64_t tickMs = 0;
  int64_t timeoutMs = 0;

  Stop stop = Stop::None;
  CURLcode code = CURLE_OK;
  std::string errorText;
  int status = 0;
  CURL* easy = nullptr;

  int currentStatus() const {
    long s = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &s);
    return static_cast<int>(s);
  }

  static size_t write(char* ptr, size_t size, size_t nmemb, void* ud) {
    auto* t = static_cast<Transfer*>(ud);
    const size_t n = size * nmemb;
    if (isCancelled(t->signal)) {
      t->stop = Stop::Cancelled;
      return 0;
    }
    if (t->onBody && !t->onBody(std::string_view(ptr, n))) {
      if (t->stop == Stop::None) t->stop = Stop::Body;
      return 0;
    }
    return n;
  }

  void run();
};

void Transfer::run() {
  globalInit();
  easy = curl_easy_init();
  CURLM* multi = curl_multi_init();
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::write);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else {
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    static const std::string kEmpty;
    const std::string& b = body != nullptr ? *body : kEmpty;
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, b.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
  }
  curl_slist* list = nullptr;
  if (headers != nullptr) {
    for (const auto& [name, value] : *headers) {
      const std::string v = headerSafe(value);
      // "Name;" is libcurl's way to send a header with an empty value.
      const std::string line = v.empty() ? headerSafe(name) + ";" : headerSafe(name) + ": " + v;
      list = curl_slist_append(list, line.c_str());
    }
  }
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
  if (followRedirects) {
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, httpsRedirectsOnly ? "https" : "http,https");
  }
  const auto parts = parseUrl(url);
  const std::string proxy = (parts && parts->scheme == "http")
                                ? envValue("HTTP_PROXY", "http_proxy")
                                : envValue("HTTPS_PROXY", "https_proxy");
  curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());  // "" disables proxies
  std::string noProxy = envValue("NO_PROXY", "no_proxy");
  noProxy += (noProxy.empty() ? "" : ",") + std::string("localhost,127.0.0.1,::1");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, noProxy.c_str());

  curl_multi_add_handle(multi, easy);
  {
    CancelSubscription wake(signal, [multi] { curl_multi_wakeup(multi); });
    const int64_t start = steadyMs();
    const int64_t never = INT64_MAX;
    int64_t nextTick = tickMs > 0 ? start + tickMs : never;
    const int64_t deadline = timeoutMs > 0 ? start + timeoutMs : never;
    int running = 1;
    for (;;) {
      if (isCancelled(signal)) {
        stop = Stop::Cancelled;
        break;
      }
      const CURLMcode mc = curl_multi_perform(multi, &running);
      if (mc != CURLM_OK) {
        code = CURLE_FAILED_INIT;
        errorText = curl_multi_strerror(mc);
        break;
      }
      if (stop != Stop::None || running == 0) break;
      const int64_t now = steadyMs();
      if (isCancelled(signal)) {
        stop = Stop::Cancelled;
        break;
      }
      if (now >= deadline) {
        stop = Stop::Deadline;
        break;
      }
      if (now >= nextTick) {
        while (nextTick <= now) nextTick += tickMs;
        if (onTick && !onTick()) {
          stop = Stop::Tick;
          break;
        }
      }
      const int64_t wait = std::clamp<int64_t>(std::min(nextTick, deadline) - now, 0, 1000);
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && code == CURLE_OK) code = msg->data.result;
    }
    if (stop != Stop::None && code == CURLE_OK) code = CURLE_ABORTED_BY_CALLBACK;
  }
  status = currentStatus();
  if (code != CURLE_OK && errorText.empty()) {
    errorText = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  }
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  curl_multi_cleanup(multi);
  curl_slist_free_all(list);
  easy = nullptr;
}

bool statusOk(int s) { return s >= 200 && s <= 299; }
bool hasNoBody(int s) { return s == 101 || s == 103 || s == 204 || s == 205 || s == 304; }

}  // namespace

ModelError connectionError(const std::string& url, const std::string& reason) {
  const auto p = parseUrl(url);
  const std::string host = p ? p->hostAndPort() : url;
  return ModelError::service("无法连接到 " + host + "：" + js::decodeUtf8Lossy(reason) +
                             "。请检查网络连通性、代理设置或 Base URL 是否正确");
}

ModelError httpError(const std::string& label, int status, std::string_view body, size_t chars) {
  const std::string excerpt = js::utf16Prefix(js::decodeUtf8Lossy(body), chars);
  const std::string head = label.empty() ? "" : "[" + label + "] ";
  return ModelError::service(head + "HTTP " + std::to_string(status) + ": " + excerpt, status);
}

ModelError timeoutError(const std::string& label, int64_t timeoutMs) {
  const std::string head = label.empty() ? "" : "[" + label + "] ";
  return ModelError::service(head + "请求超时（" + js::numberText(timeoutMs / 1000.0) +
                             " 秒）：请检查网络后重试");
}

ModelStatus postStream(const std::string& label, const std::string& url, const HttpHeaders& headers,
                       const Json& body, const CancelToken* signal, const PayloadHandler& onData,
                       const TransportLimits& limits) {
  if (isCancelled(signal)) return ModelError::cancelled();
  const std::string text = dumpJson(body);
  EventStreamReader reader;
  int64_t lastData = steadyMs();
  bool timedOut = false;
  bool decided = false;
  bool failed = false;  // the answer is an HTTP error
  bool tooLarge = false;
  int64_t received = 0;
  std::string errBody;
  std::optional<ModelError> handlerError;

  Transfer t;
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
      const int s = t.currentStatus();
      failed = !statusOk(s) || hasNoBody(s);
    }
    if (failed) {
      if (errBody.size() < kErrorBodyCap) errBody.append(piece.substr(0, kErrorBodyCap));
      return true;
    }
    received += static_cast<int64_t>(piece.size());
    if (received > limits.streamMaxBytes) {
      tooLarge = true;
      return false;
    }
    return reader.feed(piece, [&](std::string_view payload) {
      lastData = steadyMs();
      auto r = onData(payload);
      if (!r.ok()) {
        handlerError = std::move(r.error());
        return false;
      }
      return true;
    });
  };
  t.run();
  reader.finish();

  if (isCancelled(signal)) return ModelError::cancelled();
  if (t.stop == Transfer::Stop::Tick || timedOut) {
    return ModelError::service(
        "[" + label + "] 连接空闲超时：已超过 " + js::numberText(limits.streamIdleMs / 1000.0) +
        " 秒未收到模型返回的任何数据，已自动中断。请检查网络/代理；若使用深度思考类模型（如 "
        "deepseek-reasoner、qwen3、glm-4.5 系列），首字耗时可能较长，可换用普通对话模型重试");
  }
  if (handlerError) return std::move(*handlerError);
  if (tooLarge) return connectionError(url, "响应内容过大");
  if (t.status != 0 && (!statusOk(t.status) || hasNoBody(t.status))) {
    return httpError(label, t.status, t.code == CURLE_OK ? std::string_view(errBody) : "", 400);
  }
  if (t.stop == Transfer::Stop::Cancelled || t.code == CURLE_ABORTED_BY_CALLBACK) {
    return ModelError::service("[" + label + "] 请求被中断，请重试");
  }
  if (t.code != CURLE_OK) return connectionError(url, netFailureReason(t.code, t.errorText));
  return modelOk();
}

namespace {

// A whole-body request: the transfer's outcome and the collected body.
struct Exchange {
  Transfer t;
  HttpResponse resp;
  bool tooLarge = false;
};

void exchange(Exchange& x, const std::string& url, const HttpFetchOptions& o) {
  Transfer& t = x.t;
  t.method = o.method;
  t.url = url;
  t.headers = &o.headers;
  t.body = &o.body;
  t.signal = o.signal;
  t.timeoutMs = o.timeoutMs;
  t.followRedirects = o.followRedirects;
  t.httpsRedirectsOnly = o.httpsRedirectsOnly;
  t.onBody = [&x, &o](std::string_view piece) {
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

ModelResult<HttpResponse> fetchWithConnectError(const std::string& url, const HttpFetchOptions& o) {
  if (isCancelled(o.signal)) return ModelError::cancelled();
  Exchange x;
  exchange(x, url, o);
  if (isCancelled(o.signal)) return ModelError::cancelled();
  if (x.t.stop == Transfer::Stop::Deadline) return timeoutError(o.label, o.timeoutMs);
  if (x.tooLarge) return connectionError(url, "响应内容过大");
  if (x.t.code != CURLE_OK) return connectionError(url, netFailureReason(x.t.code, x.t.errorText));
  return std::move(x.resp);
}

ModelResult<Json> postJson(const std::string& label, const std::string& url,
                           const HttpHeaders& headers, const Json& body, int64_t timeoutMs,
                           const CancelToken* signal) {
  if (isCancelled(signal)) return ModelError::cancelled();
  HttpFetchOptions o;
  o.method = "POST";
  o.headers = headers;
  o.body = dumpJson(body);
  o.timeoutMs = timeoutMs;
  o.signal = signal;
  Exchange x;
  exchange(x, url, o);
  if (isCancelled(signal)) return ModelError::cancelled();
  if (x.t.stop == Transfer::Stop::Deadline) return timeoutError(label, timeoutMs);
  const int status = x.resp.status;
  if (status != 0 && !statusOk(status)) {
    // The status is known once headers arrived; a body that then fails to
    // arrive leaves the excerpt empty.
    const bool whole = x.t.code == CURLE_OK && !x.tooLarge;
    return httpError(label, status, whole ? std::string_view(x.resp.body) : "", 300);
  }
  if (x.tooLarge) return connectionError(url, "响应内容过大");
  if (x.t.code != CURLE_OK) return connectionError(url, netFailureReason(x.t.code, x.t.errorText));
  Json j = parseJsonOrDiscard(js::decodeUtf8Lossy(x.resp.body));
  if (j.is_discarded()) return connectionError(url, "响应不是有效的 JSON");
  return j;
}

}  // namespace qn
