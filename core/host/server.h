// # Bridge contract between the page (ui/) and quillnest (core/host/server)
//
// Both sides build to this; the core side also writes it as a comment block at the top of core/host/server.h.
//
// - `quillnest` (no arguments) starts the server on 127.0.0.1 (`--port N`, default: a free port), prints
//   `http://127.0.0.1:<port>/#token=<token>` on stdout (one line, flushed), and opens it in the browser
//   (`xdg-open`, through posix_spawnp, no shell) unless `--no-browser`. `QUILLNEST_UI_DIR` overrides the
//   folder of the built UI (default: `<exe dir>/ui`, else `<source>/ui/dist`).
// - Static files: `GET /` → index.html, `GET /assets/...` from the UI folder. No token needed for static files.
// - `POST /api/invoke/<command>`: headers `X-Quillnest-Token: <token>` and `Content-Type: application/json`;
//   body = the JSON arguments object (empty body = `{}`). Success: 200, body = the JSON value.
//   Command error: `Content-Type: application/json`, body = `{ "kind", "message" }` (plus `partialText`, the
//   visible text that had arrived, when a model stream was cut), with a status by kind: InvalidArgument 400,
//   NotFound 404, Conflict 409 (a write resting on a revision replaced since), Cancelled 499, Other 500,
//   Service 502 (the model service failed), Busy 503 (the database or the task kind is in use). The page
//   decides by `kind`; `message` is the error string exactly, the text the author sees.
//   Refusals before any command runs: 401 (missing/wrong token), 403 (foreign Host or foreign Origin),
//   415 (not application/json), 413 (body over the cap), 404 (unknown or page-forbidden command, e.g.
//   secret_get, read_text_file, save_binary_file — commands registered with Access::LocalOnly); these
//   answer plain text. Arguments that are not JSON answer as a command error of kind InvalidArgument.
// - `GET /api/events?token=<token>` (or the header): Server-Sent Events. Each event is
//   `event: <type>\ndata: <json>\n\n`. Types:
//   - `hello` `{ "version": "0.1.4", "tasks": [<task state>…] }` — first event of every connection (a page that reconnects gets the current state of every task);
//   - `task` `<task state>` — every state change;
//   - `delta` `{ "taskId", "kind", "text" }` — streamed model text, in order;
//   - `toast` `{ "message", "kind": "info"|"success"|"error" }`;
//   - `notification` `{ "title", "body", "tag" }`;
//   - `session` `{ "sessionId" }` — another page claimed the live session;
//   - `update_progress` `{ "downloaded", "total" }`.
// - Task state object: `{ "id", "kind", "projectId" (or null), "status": "running"|"done"|"failed"|"cancelled", "progress": { "step", "message" } or null, "text" (streamed text so far), "result" (JSON or null), "error" (string or null), "errorKind" (the failure's kind as a command's failure names it, or null), "partialText" (only when a cut model stream had delivered text), "startedAt", "endedAt" (ms or null) }`.
//   Kinds: "generation", "finalization", "rewrite", "style_assistant", "character_designer", "connection_test", "update_download", … (one job per kind; starting a kind that is running fails with "已有任务正在进行").
// - Task commands: `start_<kind>` (arguments per kind) → the task state at once; `cancel_task` `{ "kind" }` → null
//   (a cancelled job ends with status "cancelled", error "已取消", a quiet stop); `list_tasks` → array of task states.
// - `app_info` → `{ "name": "灯芯文坊", "version": "0.1.4", "dataDir", "nativeWindow" }` (true inside the program's own window).
// - `claim_session` `{ "sessionId" }` → null: the page that claims last is the live one; the previous one gets a `session` event and must stop autosaving and offer "在此处继续" (take over by claiming again).
// - `POST /api/local/<command>`: as invoke, for `quillnest call` while a server runs: the header carries the
//   local token from the owner-only instance record instead, and local-only commands are allowed.
// - Page files: at most one byte range per request; a request for several gets the whole file.
// - A second `quillnest` finds the running one through `<data dir>/quillnest.lock` (holds pid, port, token; flock) and opens/prints its URL instead of opening the database again.
//
// ---------------------------------------------------------------------------
// Beyond the contract, the update commands (core/update) answer:
//   check_update {} → { "status": "latest", "version" } or
//                     { "status": "available", "version", "currentVersion", "notes" };
//                     a failure is the command's error string.
//   start_update_download {} → task "update_download" (download, signature
//                     check, replacement of the executable), with
//                     `update_progress` events; its result { "version", "installed": true }.
//   restart_app {} → null; the core answers, then restarts on the same port
//                     with the same token (the page waits for it and reloads).
//
// The server: cpp-httplib on 127.0.0.1 only. Every request first passes the
// gate (pre-routing): Host must name the loopback address and our port (no
// DNS rebinding), an Origin header must be our own origin, API requests
// carry the launch token (compared in constant time), invoke requests are
// POST application/json. Only then is a body read (capped) and a command
// run. No CORS headers are ever sent, and nothing logs request bodies
// (secret_set carries API keys).
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "common/result.h"
#include "kernel/app.h"

namespace qn {

struct ServerOptions {
  int port = 0;                      // 0: any free port
  std::filesystem::path uiDir;       // the built UI; empty or missing: none
  std::string token;                 // empty: a fresh token
  size_t maxBodyBytes = 32u << 20;   // larger request bodies get 413
  size_t maxEventStreams = 8;        // a further stream closes the oldest
  size_t maxWorkers = 256;           // connections served at once; more wait
  std::chrono::milliseconds readTimeout{1000};  // longest pause within a request
};

// 64 hexadecimal characters from 32 random bytes.
std::string newBridgeToken();

// $QUILLNEST_UI_DIR, else <exe dir>/ui, else <source>/ui/dist (the build
// folder sits in the source tree).
std::filesystem::path defaultUiDir();

class BridgeServer {
 public:
  BridgeServer(App& app, ServerOptions options);
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Binds 127.0.0.1 and serves on a background thread.
  Status start();
  // Ends every event stream and stops serving; idempotent.
  void stop();

  int port() const;
  // Connections a worker is reading or answering now (each holds one from
  // its first request to its close).
  size_t connectionsServed() const;
  const std::string& token() const;
  // The command line's token (POST /api/local/<command>): every command,
  // the local-only ones included. Kept in the owner-only instance record,
  // never handed to the page.
  const std::string& localToken() const;
  // http://127.0.0.1:<port>/#token=<token>
  std::string url() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qn
