// HttpTransfer: the one libcurl request of the core, used by the model
// client (model/transport.h) and the updater (update/fetch.h).
//
// One request on its own easy and multi handle, driven by a poll loop that
// wakes for network activity, for the caller's token and for a periodic
// tick. The body goes to onBody piece by piece; either callback may stop the
// transfer. The outcome is left in the fields below for the caller to word
// in its own terms.
//
// Proxies, the same rule for every request: the address in HTTPS_PROXY
// (https URLs) or HTTP_PROXY (http URLs), lower-case names as fall-back, is
// handed to libcurl explicitly (libcurl itself reads only the lower-case
// http_proxy); NO_PROXY is honoured and loopback addresses never use a
// proxy.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kernel/cancel.h"

namespace qn {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpTransfer {
  enum class Stop { None, Cancelled, Tick, Deadline, Body };

  // The request.
  std::string method = "GET";
  std::string url;
  const HttpHeaders* headers = nullptr;
  const std::string* body = nullptr;
  bool followRedirects = false;
  bool httpsRedirectsOnly = true;  // when following: never to plain http
  long maxRedirects = 10;
  std::string userAgent;           // libcurl's default when empty
  const CancelToken* signal = nullptr;
  std::function<bool(std::string_view)> onBody;  // false stops the transfer
  std::function<bool()> onTick;                  // false stops the transfer
  int64_t tickMs = 0;
  int64_t timeoutMs = 0;         // 0: no overall limit
  int64_t connectTimeoutMs = 0;  // 0: libcurl's default
  long stallSec = 0;             // less than 1 byte/s for this long fails; 0: never

  // The outcome.
  Stop stop = Stop::None;
  CURLcode code = CURLE_OK;
  std::string errorText;
  int status = 0;

  // While running (from the callbacks): the status and the announced body
  // length (0 when unknown).
  int currentStatus() const;
  uint64_t contentLength() const;

  void run();

 private:
  static size_t write(char* ptr, size_t size, size_t nmemb, void* ud);
  CURL* easy_ = nullptr;
};

}  // namespace qn
