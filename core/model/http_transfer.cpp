/*
 * Runs one HTTP request through libcurl. run() configures an easy handle from the public fields,
 * drives it on its own multi handle in a poll loop, and leaves stop, code, errorText and status
 * behind. The static write callback gets the transfer back as user data, checks the token and
 * passes each body piece to onBody, recording why it stopped. currentStatus and contentLength
 * query easy_, which run sets at its start and clears at its end, so they only give real values
 * from the callbacks.
 */
#include "model/http_transfer.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "model/url.h"

namespace qn {

namespace {

int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void globalInit() {
  static std::once_flag once;
  // libcurl's global initialisation runs once per process, before the first easy handle is
  // created, even when several threads start transfers.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string envValue(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = std::getenv(name);
    // The upper-case name wins. An empty value counts as unset, so the lower-case name is then
    // tried.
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

}  // namespace

int HttpTransfer::currentStatus() const {
  long s = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &s);
  return static_cast<int>(s);
}

uint64_t HttpTransfer::contentLength() const {
  curl_off_t n = -1;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n);
  // libcurl reports -1 for an unknown length, and both that and an announced 0 give 0.
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

size_t HttpTransfer::write(char* ptr, size_t size, size_t nmemb, void* ud) {
  auto* t = static_cast<HttpTransfer*>(ud);
  const size_t n = size * nmemb;
  // Returning a count other than n makes libcurl abort the transfer with a write error. stop
  // records the reason so run's caller can tell a cancel from a rejected body.
  if (isCancelled(t->signal)) {
    t->stop = Stop::Cancelled;
    return 0;
  }
  if (t->onBody && !t->onBody(std::string_view(ptr, n))) {
    // An earlier reason is kept rather than replaced by Body.
    if (t->stop == Stop::None) t->stop = Stop::Body;
    return 0;
  }
  return n;
}

void HttpTransfer::run() {
  globalInit();
  easy_ = curl_easy_init();
  CURLM* multi = curl_multi_init();
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &HttpTransfer::write);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  if (method == "GET") {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else {
    if (method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, method.c_str());
    static const std::string kEmpty;
    // A missing body becomes an empty POST. POSTFIELDS keeps only a pointer, which is why the
    // empty string is static and why *body must stay alive until run returns.
    const std::string& b = body != nullptr ? *body : kEmpty;
    curl_easy_setopt(easy_, CURLOPT_POST, 1L);
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, b.data());
    curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(b.size()));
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
  // An empty Expect: header keeps libcurl from sending Expect: 100-continue and waiting for the
  // server before a large POST body.
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, list);
  if (followRedirects) {
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, maxRedirects);
    // With httpsRedirectsOnly, a redirect from https to plain http is refused by libcurl rather
    // than followed.
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, httpsRedirectsOnly ? "https" : "http,https");
  }
  if (!userAgent.empty()) curl_easy_setopt(easy_, CURLOPT_USERAGENT, userAgent.c_str());
  if (connectTimeoutMs > 0) curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
  if (stallSec > 0) {
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, stallSec);
  }
  const auto parts = parseUrl(url);
  // A URL that does not parse uses the HTTPS variables.
  const std::string proxy = (parts && parts->scheme == "http")
                                ? envValue("HTTP_PROXY", "http_proxy")
                                : envValue("HTTPS_PROXY", "https_proxy");
  curl_easy_setopt(easy_, CURLOPT_PROXY, proxy.c_str());  // "" disables proxies
  std::string noProxy = envValue("NO_PROXY", "no_proxy");
  // Loopback hosts are always appended to NO_PROXY, so a service on this machine is reached
  // directly even when a proxy is set.
  noProxy += (noProxy.empty() ? "" : ",") + std::string("localhost,127.0.0.1,::1");
  curl_easy_setopt(easy_, CURLOPT_NOPROXY, noProxy.c_str());

  curl_multi_add_handle(multi, easy_);
  {
    // The subscription wakes curl_multi_poll as soon as the token is raised, so a cancel does not
    // wait out the poll interval. It ends with this block, before the multi handle is cleaned up.
    CancelSubscription wake(signal, [multi] { curl_multi_wakeup(multi); });
    const int64_t start = steadyMs();
    const int64_t never = INT64_MAX;
    // INT64_MAX means never. For example, tickMs = 500 with start = 1000 puts the first tick at
    // 1500.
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
      // The poll waits until the nearer of tick and deadline, capped at one second, so the token
      // and clock are rechecked at least once a second. With now 2700, nextTick 3000 and deadline
      // 2900, it waits 200 ms.
      const int64_t wait = std::clamp<int64_t>(std::min(nextTick, deadline) - now, 0, 1000);
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      // Only the first error is kept: a multi failure already stored in code is not overwritten by
      // the transfer's own result.
      if (msg->msg == CURLMSG_DONE && code == CURLE_OK) code = msg->data.result;
    }
    // A stop that libcurl never saw as an error, such as a deadline reached between performs,
    // still ends with a non-OK code.
    if (stop != Stop::None && code == CURLE_OK) code = CURLE_ABORTED_BY_CALLBACK;
  }
  status = currentStatus();
  if (code != CURLE_OK && errorText.empty()) {
    // libcurl's detailed error buffer is preferred over the generic text for the code.
    errorText = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
  }
  // The easy handle leaves the multi handle before either is cleaned up. The header list is freed
  // only after the easy handle that points to it is gone.
  curl_multi_remove_handle(multi, easy_);
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi);
  curl_slist_free_all(list);
  easy_ = nullptr;
}

}  // namespace qn
