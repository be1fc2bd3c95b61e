// ModelState: what the model service client keeps in memory for one App.
//
// - `mu` serialises every read-modify-write of the provider settings
//   (`providers`, `active_provider_id`, `ctx_manual_ids`, `models.<id>`), so
//   concurrent tasks (a generation halving the window while the settings
//   page picks a model) never lose each other's change. The settings store
//   itself stays the truth; nothing about providers is cached here.
// - The catalogue overrides are filled at start-up and only ever grow; they
//   have their own lock, taken last and never held across a call out.
// - `limits` and `catalogBaseUrl` are fixed in production and injectable by
//   tests (idle limits of milliseconds, a catalogue on loopback).
//
// Lock order: `mu`, then the database lock (taken inside registry calls),
// then `catalogMu`.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace qn {

struct App;

struct TransportLimits {
  int64_t streamIdleMs = 90000;     // postStream: no data payload for this long aborts
  int64_t watchdogPeriodMs = 4000;  // how often the idle time is compared with the limit
  int64_t jsonTimeoutMs = 30000;    // postJson's overall limit
  int64_t listTimeoutMs = 10000;    // model listing and catalogue download
  // postStream: a successful stream longer than this is cut off (a chapter
  // with its reasoning is a few megabytes; a runaway service is not read
  // into memory without end).
  int64_t streamMaxBytes = 64ll << 20;
};

struct ModelState {
  std::mutex mu;

  std::mutex catalogMu;
  std::map<std::string, int64_t> contextOverrides;        // lower-case model id → window
  std::map<std::string, std::string> migrationOverrides;  // retired id → replacement

  // Providers whose service refused `stream_options` (an OpenAI-compatible
  // server that rejects unknown fields): their streams no longer ask for the
  // usage chunk, for the life of the process.
  std::mutex usageMu;
  std::set<std::string> streamUsageRefused;  // provider ids

  TransportLimits limits;
  std::string catalogBaseUrl;  // empty: the built-in address (or QUILLNEST_CATALOG_URL)
};

// The App's model state, made on first use.
ModelState& modelState(App& app);

}  // namespace qn
