// Plain GET requests of the updater (libcurl): the manifest into memory and
// the package into a file, with progress and cancellation.
//
// Only HTTPS leaves the machine; plain http is accepted for the loopback
// address alone (local test servers). Redirects are followed to HTTPS only.
// Requests go through model/http_transfer.h and so share its proxy rule.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/result.h"
#include "kernel/cancel.h"

namespace qn {

struct FetchOptions {
  long connectTimeoutSec = 15;
  long totalTimeoutSec = 0;   // 0: none (downloads rely on the stall limit)
  long stallTimeoutSec = 60;  // less than 1 byte/s for this long fails
  uint64_t maxBytes = 1u << 20;
  CancelToken* cancel = nullptr;
  std::function<void(uint64_t downloaded, uint64_t total)> onProgress;  // total 0: unknown
};

// Error unless url is https://…, or http:// to 127.0.0.1, localhost or [::1].
Status checkUpdateUrl(const std::string& url);

Result<std::string> fetchText(const std::string& url, const FetchOptions& opts);

// Writes the body into fd (from its current position).
Status fetchToFile(const std::string& url, int fd, const FetchOptions& opts);

}  // namespace qn
