// Updates of the program itself.
//
// The update service answers <base>/updates/latest.json:
//   { "version": "0.1.5", "notes": "…", "pub_date": "…",
//     "platforms": { "linux-x86_64": { "url": "https://…", "signature": "<.minisig text>" },
//                    "windows-x86_64": { … } } }
// (this platform's key: updatePlatform() of update/install.h)
// The package is the new executable. It is downloaded into a temporary file
// beside the running one (owner-only, not executable), its minisign
// signature is checked against the built-in public key, and its trusted
// comment must name the manifest's version ("version:0.1.5") so that an old
// signed package cannot be passed off as a new one. Only then is it made
// executable, flushed to disk and renamed over the running program in one
// step; a package that fails any check is deleted and never installed.
// Versions only go forward: a manifest naming the running version or an
// older one offers nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "kernel/cancel.h"

namespace qn {

struct App;

inline constexpr const char* kUpdateBaseUrlKey = "update_base_url";
inline constexpr const char* kDefaultUpdateBaseUrl = "https://updates.quillnest.app";

// What an update is checked against and where it goes. The program uses the
// release key and its own path; only tests (in-process code) change these —
// nothing read from outside the process can.
struct UpdateTrust {
  std::string publicKey;          // minisign public key
  std::filesystem::path target;   // the executable to replace
};
UpdateTrust& updateTrust();

struct UpdateOffer {
  std::string version;
  std::string notes;
  std::string url;
  std::string signature;
};

// The base URL from the settings (update_base_url), else the built-in one.
Result<std::string> updateBaseUrl(App& app);

// Reads the manifest; the offer when its version is newer than the running
// one, nothing (an empty version) otherwise.
Result<UpdateOffer> fetchUpdateOffer(const std::string& baseUrl, CancelToken* cancel);

// check_update's answer: {status "latest", version} or
// {status "available", version, currentVersion, notes}.
Result<Json> checkForUpdate(App& app);

// Downloads, verifies and installs the offer over trust.target.
// onProgress(downloaded, total) is called as bytes arrive.
Result<Json> installUpdate(const UpdateOffer& offer, const UpdateTrust& trust, CancelToken* cancel,
                           const std::function<void(uint64_t, uint64_t)>& onProgress);

}  // namespace qn
