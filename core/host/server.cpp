#include "host/server.h"

#include <httplib.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "common/ids.h"
#include "host/idle_connections.h"
#include "kernel/commands.h"
#include "kernel/events.h"
#include "kernel/tasks.h"
#include "kernel/process.h"

namespace qn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTokenHeader = "X-Quillnest-Token";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr auto kKeepAliveEvery = std::chrono::seconds(15);

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool tokenMatches(const std::string& given, const std::string& token) {
  // The length is no secret; the content is compared in constant time.
  if (given.size() != token.size() || token.empty()) return false;
  return sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

void refuse(httplib::Response& res, int status, const char* message) {
  res.status = status;
  res.set_content(message, kText);
}

// Whether the connection stays open for more calls after this one
// (HTTP/1.1 unless the client says close; HTTP/1.0 only when it asks).
bool keptAlive(const httplib::Request& req) {
  auto is = [](std::string v, const char* word) {
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return v == word;
  };
  const std::string connection = req.get_header_value("Connection");
  if (req.version == "HTTP/1.0") return is(connection, "keep-alive");
  return !is(connection, "close");
}

// The HTTP status of a command's failure: the page decides by the kind in
// the body; the status only has to fit it for anything reading the wire.
int statusOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidArgument: return 400;
    case ErrorKind::NotFound: return 404;
    case ErrorKind::Conflict: return 409;
    case ErrorKind::Cancelled: return 499;  // the caller gave up: nothing failed
    case ErrorKind::Service: return 502;    // the model service, upstream of us
    case ErrorKind::Busy: return 503;       // in use: the same call may pass later
    case ErrorKind::Other: break;
  }
  return 500;
}

// A command's failure as the page reads it: {kind, message}, and the text a
// cut model stream had delivered.
void answerFailure(httplib::Response& res, const Error& e) {
  Json body = {{"kind", kindName(e.kind)}, {"message", e.message}};
  if (!e.partialText.empty()) body["partialText"] = e.partialText;
  res.status = statusOf(e.kind);
  res.set_content(dumpJson(body), "application/json");
}

bool isJsonContentType(const std::string& value) {
  const std::string v = lower(value);
  const std::string mediaType = v.substr(0, v.find(';'));
  auto b = mediaType.find_first_not_of(" \t");
  auto e = mediaType.find_last_not_of(" \t");
  return b != std::string::npos && mediaType.substr(b, e - b + 1) == "application/json";
}

// Connection workers, started as connections need them. Each connection
// holds a worker while httplib reads and answers it, so a fixed pool is
// emptied by a few connections that send slowly; here a connection finds
// an idle worker or gets a new one, up to kMaxWorkers (beyond that it waits
// in line). Workers stay for the server's life.
class ElasticPool : public httplib::TaskQueue {
 public:
  ElasticPool(size_t maxWorkers, KeptConnections& kept, std::atomic<size_t>& serving)
      : max_(maxWorkers), kept_(kept), serving_(serving) {}
  ~ElasticPool() override = default;

  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    jobs_.push_back(std::move(fn));
    if (idle_ < jobs_.size() && workers_.size() < max_) {
      workers_.emplace_back([this] { work(); });
    }
    cv_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();  // no enqueue comes after shutdown
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (jobs_.empty()) return;  // stopping, nothing left
      auto fn = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      serving_.fetch_add(1);
      fn();  // one connection, from its first request to its close
      serving_.fetch_sub(1);
      kept_.connectionEnded();
      lock.lock();
    }
  }

  const size_t max_;
  KeptConnections& kept_;
  std::atomic<size_t>& serving_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace

std::string newBridgeToken() {
  unsigned char raw[32];
  randomBytes(raw, sizeof raw);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : raw) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0x0F]);
  }
  sodium_memzero(raw, sizeof raw);
  return out;
}

fs::path defaultUiDir() {
  if (const char* v = std::getenv("QUILLNEST_UI_DIR"); v != nullptr && *v != '\0') return v;
  std::error_code ec;
  const fs::path exe = executablePath();
  if (exe.empty()) return {};
  const fs::path exeDir = exe.parent_path();
  // Installed: <prefix>/bin/ui. Built in the source tree: <source>/<build>/
  // beside <source>/ui/dist.
  for (const fs::path& dir : {exeDir / "ui", exeDir.parent_path() / "ui" / "dist"}) {
    if (fs::is_regular_file(dir / "index.html", ec)) return dir;
  }
  return exeDir.parent_path() / "ui" / "dist";
}

struct BridgeServer::Impl {
  App& app;
  ServerOptions opts;
  std::string token;
  std::string localToken;
  int port = 0;
  httplib::Server svr;
  std::thread thread;
  std::mutex streamsMu;
  std::deque<std::shared_ptr<Subscription>> streams;  // oldest first
  bool stopped = false;
  std::atomic<bool> listenEnded{false};
  // The page's ports of the connections with a request under way (from its
  // arrival until its answer is written): stopping leaves them to finish.
  KeptConnections kept;
  std::atomic<size_t> serving{0};  // connections a worker holds now

  Impl(App& a, ServerOptions o) : app(a), opts(std::move(o)) {
    token = opts.token.empty() ? newBridgeToken() : opts.token;
    localToken = newBridgeToken();
  }

  bool hostAllowed(const httplib::Request& req) const {
    const std::string host = lower(req.get_header_value("Host"));
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
  }

  bool originAllowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;  // same-origin GETs and non-browser clients
    const std::string origin = lower(req.get_header_value("Origin"));
    const std::string p = ":" + std::to_string(port);
    return origin == "http://127.0.0.1" + p || origin == "http://localhost" + p;
  }

  // Everything refused here is refused before any body is read or any
  // command runs.
  httplib::Server::HandlerResponse gate(const httplib::Request& req, httplib::Response& res) {
    using HR = httplib::Server::HandlerResponse;
    // Answers leave uncompressed: on loopback compression only costs time,
    // and httplib picks brotli at its highest quality when the browser
    // offers it (seconds for a 1 MB chapter list or the page's script).
    // httplib owns the request as a plain object; the handler only sees it
    // const, so the header is dropped through a cast.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (!hostAllowed(req) || !originAllowed(req)) {
      refuse(res, 403, "禁止访问");
      return HR::Handled;
    }
    const bool api = req.path.rfind("/api/", 0) == 0;
    // httplib builds a many-range answer in memory, one copy of the file per
    // range: a page file is sent whole unless exactly one range is asked
    // for, and API answers are always whole.
    if (api || req.ranges.size() > 1) {
      auto& r = const_cast<httplib::Request&>(req);
      r.ranges.clear();
      r.headers.erase("Range");
    }
    if (!api) return HR::Unhandled;  // static files
    std::string given = req.get_header_value(kTokenHeader);
    if (given.empty() && req.path == "/api/events") given = req.get_param_value("token");
    // The command-line token opens every command; it is never in the page.
    const bool local = req.path.rfind("/api/local/", 0) == 0;
    if (!tokenMatches(given, local ? localToken : token)) {
      refuse(res, 401, "未授权");
      return HR::Handled;
    }
    if (req.path.rfind("/api/invoke/", 0) == 0 || local) {
      if (req.method != "POST") {
        refuse(res, 405, "仅接受 POST");
        return HR::Handled;
      }
      if (!isJsonContentType(req.get_header_value("Content-Type"))) {
        refuse(res, 415, "仅接受 application/json");
        return HR::Handled;
      }
    }
    return HR::Unhandled;
  }

  void invoke(const httplib::Request& req, httplib::Response& res, bool local) {
    const std::string name = req.matches[1];
    const CommandDef* def = commandRegistry().find(name);
    if (def == nullptr || (def->access != Access::Bridge && !local)) {
      refuse(res, 404, "未知命令");
      return;
    }
    Json args = Json::object();
    if (!req.body.empty()) {
      args = parseJsonOrDiscard(req.body);
      if (args.is_discarded()) {
        answerFailure(res, invalidArgumentError("参数不是有效的 JSON: " + name));
        return;
      }
    }
    auto r = commandRegistry().invoke(app, name, args);
    if (r.ok()) {
      res.status = 200;
      res.set_content(dumpJson(r.value()), "application/json");
    } else {
      answerFailure(res, r.failure());
    }
  }

  void events(const httplib::Request&, httplib::Response& res) {
    auto sub = tasksOf(app).subscribe();
    {
      std::lock_guard<std::mutex> lock(streamsMu);
      if (stopped) {
        refuse(res, 503, "服务正在停止");
        return;
      }
      // Each stream holds a server thread; a page that reconnected leaves
      // its old stream behind until a write fails, so make room.
      while (streams.size() >= opts.maxEventStreams) {
        eventsOf(app).unsubscribe(streams.front());
        streams.pop_front();
      }
      streams.push_back(sub);
    }
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [sub](size_t, httplib::DataSink& sink) {
          auto e = sub->next(std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAliveEvery));
          if (!e) {
            if (sub->closed()) {
              sink.done();  // the page reconnects and starts from `hello`
              return true;
            }
            static const std::string ping = ": keep-alive\n\n";
            return sink.write(ping.data(), ping.size());
          }
          std::string out = formatSse(*e);
          for (const Event& more : sub->drain()) out += formatSse(more);
          return sink.write(out.data(), out.size());
        },
        [this, sub](bool) {
          eventsOf(app).unsubscribe(sub);
          std::lock_guard<std::mutex> lock(streamsMu);
          streams.erase(std::remove(streams.begin(), streams.end(), sub), streams.end());
        });
  }

  void routes() {
    svr.new_task_queue = [this] { return new ElasticPool(opts.maxWorkers, kept, serving); };
    svr.set_payload_max_length(opts.maxBodyBytes);
    // A request arrives from this machine in one go: a connection that goes
    // quiet for a second in the middle of one is dropped.
    svr.set_read_timeout(opts.readTimeout);
    // One page makes many small calls: keep its connections, but not for
    // long: where idle ones cannot be ended at a stop, it waits out their
    // time-out.
    svr.set_keep_alive_max_count(1000);
    svr.set_keep_alive_timeout(2);
    // Headers and body leave in separate writes: without this, Nagle's
    // algorithm holds the body back until the page's delayed ACK (~40 ms
    // on every call of a kept connection).
    svr.set_tcp_nodelay(true);
    svr.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
      kept.requestStarted(req.remote_port, keptAlive(req));
      return gate(req, res);
    });
    // Called once the answer is written, whatever it was.
    svr.set_logger([this](const httplib::Request&, const httplib::Response&) { kept.requestAnswered(); });
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
      refuse(res, 500, "内部错误");
    });
    svr.Post(R"(/api/invoke/([a-z0-9_]+))",
             [this](const httplib::Request& req, httplib::Response& res) { invoke(req, res, false); });
    svr.Post(R"(/api/local/([a-z0-9_]+))",
             [this](const httplib::Request& req, httplib::Response& res) { invoke(req, res, true); });
    svr.Get("/api/events",
            [this](const httplib::Request& req, httplib::Response& res) { events(req, res); });
    std::error_code ec;
    if (!opts.uiDir.empty() && fs::is_regular_file(opts.uiDir / "index.html", ec)) {
      svr.set_mount_point("/", opts.uiDir.string());
    } else {
      const std::string missing = "未找到界面文件: " + opts.uiDir.string();
      svr.Get("/", [missing](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content(missing, kText);
      });
    }
  }
};

BridgeServer::BridgeServer(App& app, ServerOptions options)
    : impl_(std::make_unique<Impl>(app, std::move(options))) {}

BridgeServer::~BridgeServer() { stop(); }

Status BridgeServer::start() {
  Impl& s = *impl_;
  if (sodium_init() < 0) return err("无法初始化加密库");
  tasksOf(s.app);  // the runner exists before the first request
  s.routes();
  if (s.opts.port > 0) {
    if (!s.svr.bind_to_port("127.0.0.1", s.opts.port)) {
      return err("无法监听端口 " + std::to_string(s.opts.port));
    }
    s.port = s.opts.port;
  } else {
    s.port = s.svr.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) return err("无法监听本地端口");
  }
  s.kept.setPort(s.port);
  s.thread = std::thread([&s] {
    s.svr.listen_after_bind();
    s.listenEnded = true;
  });
  // stop() only takes effect once the accept loop runs.
  while (!s.svr.is_running() && !s.listenEnded) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return okStatus();
}

void BridgeServer::stop() {
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> lock(s.streamsMu);
    if (s.stopped) return;
    s.stopped = true;
    for (auto& sub : s.streams) sub->close();
  }
  if (s.thread.joinable()) {
    s.svr.stop();
    // Kept connections waiting for the page's next call would hold the
    // stop for their keep-alive time-out (see host/idle_connections.h).
    s.kept.endIdle();
    s.thread.join();
  }
}

int BridgeServer::port() const { return impl_->port; }
size_t BridgeServer::connectionsServed() const { return impl_->serving.load(); }
const std::string& BridgeServer::token() const { return impl_->token; }
const std::string& BridgeServer::localToken() const { return impl_->localToken; }
std::string BridgeServer::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#token=" + impl_->token;
}

}  // namespace qn
