// Helpers for the bridge tests: a running BridgeServer over a file app, an
// event-stream reader, and a task kind scripted by its arguments.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/commands.h"
#include "kernel/events.h"
#include "host/server.h"
#include "kernel/tasks.h"
#include "support/test_app.h"

namespace qn::test {

// Reads /api/events on its own connection and keeps every event.
class SseReader {
 public:
  // The stream is read on a background thread; each chunk is appended to buffer_ and split into
  // events under mu_, so waitUntil sees them as they arrive.
  SseReader(int port, const std::string& token) : client_("127.0.0.1", port) {
    client_.set_read_timeout(30, 0);
    thread_ = std::thread([this, token] {
      auto res = client_.Get("/api/events?token=" + token, [this](const char* data, size_t len) {
        std::lock_guard<std::mutex> lock(mu_);
        buffer_.append(data, len);
        for (;;) {
          // An event block ends at a blank line; an unfinished block stays in buffer_ until the
          // rest of it arrives.
          const auto end = buffer_.find("\n\n");
          if (end == std::string::npos) break;
          const std::string block = buffer_.substr(0, end);
          buffer_.erase(0, end + 2);
          Event e;
          size_t pos = 0;
          while (pos < block.size()) {
            auto nl = block.find('\n', pos);
            if (nl == std::string::npos) nl = block.size();
            const std::string line = block.substr(pos, nl - pos);
            // Only "event: " and "data: " lines are read, and a later data line replaces an
            // earlier one instead of joining it.
            if (line.rfind("event: ", 0) == 0) e.type = line.substr(7);
            if (line.rfind("data: ", 0) == 0) e.data = line.substr(6);
            pos = nl + 1;
          }
          // Blocks with no event line are dropped.
          if (!e.type.empty()) events_.push_back(e);
        }
        cv_.notify_all();
        // Returning true keeps the stream open.
        return true;
      });
      // The Get returns only when the stream ends or is stopped; setting ended_ then wakes any
      // waiter so it need not sit out its timeout.
      std::lock_guard<std::mutex> lock(mu_);
      ended_ = true;
      // The status is kept only when a response arrived.
      if (res) status_ = res->status;
      cv_.notify_all();
    });
  }
  ~SseReader() { stop(); }

  void stop() {
    // Stopping the client breaks the blocking Get so the thread can be joined; the destructor
    // relies on this.
    client_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Waits until pred holds for the events so far; the events.
  std::vector<Event> waitUntil(const std::function<bool(const std::vector<Event>&)>& pred,
                               std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mu_);
    // Returns when pred holds, the stream has ended, or the timeout passes; a timeout is not
    // reported, so callers check the returned events themselves.
    cv_.wait_for(lock, timeout, [&] { return pred(events_) || ended_; });
    return events_;
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mu_);
    // A copy taken under the lock, safe to read while more events arrive.
    return events_;
  }
  bool ended() {
    std::lock_guard<std::mutex> lock(mu_);
    return ended_;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buffer_;
  std::vector<Event> events_;
  bool ended_ = false;
  int status_ = 0;
};

inline Json dataOf(const Event& e) { return parseJsonOrDiscard(e.data); }

// Task kind "test_script" (registered once per process): emits args.deltas
// one by one, waits args.waitMs or until cancelled, then fails with
// args.fail when given, else returns {"echo": args.projectId}.
inline void registerTestTaskKind() {
  // The static's initializer runs once per process, so the kind is registered once however many
  // fixtures call this.
  static bool done = [] {
    registerTaskKind(commandRegistry(),
                     {"test_script",
                      {{"deltas", ArgType::Array, true}, {"waitMs", ArgType::Integer, true},
                       {"fail", ArgType::String, true}, {"projectId", ArgType::String, true}},
                      [](TaskContext& ctx) -> Result<Json> {
                        const Json& a = ctx.args();
                        ctx.setProgress("working", "进行中");
                        if (a.contains("deltas")) {
                          // Each delta must be a string and is emitted in array order.
                          for (const auto& d : a["deltas"]) ctx.emitDelta(d.get<std::string>());
                        }
                        const auto until = std::chrono::steady_clock::now() +
                                           std::chrono::milliseconds(a.value("waitMs", 0));
                        // Checks for cancellation every 2 ms until the deadline; with no waitMs
                        // the deadline is now and the loop is skipped.
                        while (std::chrono::steady_clock::now() < until) {
                          if (ctx.cancelled()) return cancelledError();
                          std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        }
                        // A fail value that is not a string is ignored and the task succeeds.
                        if (a.contains("fail") && a["fail"].is_string()) {
                          return err(a["fail"].get<std::string>());
                        }
                        // echo is null when the task was started without a project.
                        return Json{{"echo", ctx.projectId() ? Json(*ctx.projectId()) : Json()}};
                      }});
    return true;
  }();
  (void)done;
}

// A BridgeServer over a file app with a one-page UI folder.
class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    registerTestTaskKind();
    app = fileApp(dir.path());
    // index.html and assets/app.js are served; secret.txt sits beside the ui folder, so tests can
    // check that paths never reach outside it.
    std::filesystem::create_directories(dir.path() / "ui" / "assets");
    std::ofstream(dir.path() / "ui" / "index.html") << "<!doctype html><title>灯芯文坊</title>";
    std::ofstream(dir.path() / "ui" / "assets" / "app.js") << "console.log(1)";
    std::ofstream(dir.path() / "secret.txt") << "outside";
    // Subclasses change options(); uiDir is set afterwards, so it always points at the folder made
    // here.
    ServerOptions opts = options();
    opts.uiDir = dir.path() / "ui";
    server = std::make_unique<BridgeServer>(*app, opts);
    // The server must start before the client is built, since the client needs its port.
    ASSERT_TRUE(server->start().ok());
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    client->set_read_timeout(30, 0);
  }
  void TearDown() override {
    // Client first, then server, then app, because the server was built over *app.
    client.reset();
    server.reset();
    app.reset();
  }
  virtual ServerOptions options() { return {}; }

  std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }
  // The token header the bridge checks on invoke requests.
  httplib::Headers authed() const { return {{"X-Quillnest-Token", server->token()}}; }

  httplib::Result invoke(const std::string& command, const std::string& body) {
    // Posts body as JSON with the token header to /api/invoke/<command>.
    return client->Post(("/api/invoke/" + command).c_str(), authed(), body, "application/json");
  }

  TempDir dir;
  std::unique_ptr<App> app;
  std::unique_ptr<BridgeServer> server;
  std::unique_ptr<httplib::Client> client;
};

}  // namespace qn::test
