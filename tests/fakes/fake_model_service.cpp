/*
 * A test double for a model API: a local HTTP server that records each request and answers it from
 * a per-route queue of scripted replies, then from a per-route handler, then from a built-in
 * default. `FakeReply` describes one answer: status, headers, body chunks, and timing controls for
 * delays, stalls, repeats and connection resets. The OpenAI and Anthropic stream builders turn
 * text pieces into server-sent-event chunks for such replies. All mutable state sits behind `mu_`,
 * but handlers and default replies run outside the lock, and streamed bodies are written by a
 * content provider that can outlive `serve`. `stop()` sets `stopping_` first, which cuts every
 * interruptible sleep short so the server thread can be joined.
 */
#include "fakes/fake_model_service.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qn::test {

namespace {

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Matching on the suffix lets any base path prefix reach the same route, e.g.
// "/v1/chat/completions" and "/chat/completions" both give Chat.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

FakeRoute routeOf(const std::string& path) {
  if (endsWith(path, "/chat/completions")) return FakeRoute::Chat;
  if (endsWith(path, "/messages")) return FakeRoute::Messages;
  if (endsWith(path, "/embeddings")) return FakeRoute::Embeddings;
  if (endsWith(path, "/models")) return FakeRoute::Models;
  if (endsWith(path, "/catalog")) return FakeRoute::Catalog;
  return FakeRoute::Other;
}

const char* routeName(FakeRoute r) {
  switch (r) {
    case FakeRoute::Chat: return "chat";
    case FakeRoute::Messages: return "messages";
    case FakeRoute::Embeddings: return "embeddings";
    case FakeRoute::Models: return "models";
    case FakeRoute::Catalog: return "catalog";
    case FakeRoute::Other: return "other";
  }
  // Unreachable for valid enum values; it keeps every path returning a value.
  return "other";
}

// Splits text in two at a character boundary near the middle.
std::vector<std::string> halves(const std::string& text) {
  // A 0- or 1-byte text cannot be split, so it is streamed as one piece.
  if (text.size() < 2) return {text};
  size_t mid = text.size() / 2;
  while (mid > 0 && (static_cast<unsigned char>(text[mid]) & 0xC0) == 0x80) --mid;
  if (mid == 0) return {text};
  return {text.substr(0, mid), text.substr(mid)};
}

Json defaultModels() {
  return {{"object", "list"},
          {"data",
           {{{"id", "fake-chat-large"}, {"context_length", 65536}},
            {{"id", "fake-chat-small"}},
            {{"id", "fake-embedding-v1"}}}}};
}

std::vector<float> vectorFor(const std::string& text, int dim) {
  // Hashes the input bytes into 64 bits so equal texts always get equal vectors.
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
  std::vector<float> v(dim);
  for (int k = 0; k < dim; ++k) {
    // sin lies in [-1, 1], so each component lies in [0.5, 2.5] and the vector is never zero.
    // Shifting by k % 32 varies the 16 bits taken across components.
    v[k] = static_cast<float>(std::sin(static_cast<double>((h >> (k % 32)) & 0xFFFF) + k) + 1.5);
  }
  return v;
}

// Collects only the string elements of `j[key]`; a missing key, a non-array or other element types
// give fewer or no entries rather than an error.
std::vector<std::string> strings(const Json& j, const char* key) {
  std::vector<std::string> out;
  if (j.contains(key) && j[key].is_array()) {
    for (const auto& s : j[key]) {
      if (s.is_string()) out.push_back(s.get<std::string>());
    }
  }
  return out;
}

}  // namespace

// --- replies ---------------------------------------------------------------

FakeReply FakeReply::json(const Json& body, int status) {
  // Serialises the body into a single chunk, so a JSON reply takes the plain, non-chunked path in
  // `serve`.
  return text(status, dumpJson(body), "application/json");
}

FakeReply FakeReply::text(int status, std::string body, std::string contentType) {
  FakeReply r;
  r.status = status;
  r.contentType = std::move(contentType);
  r.chunks = {std::move(body)};
  return r;
}

// Leaves `chunks` empty; `serve` sends no body for 204/205/304, and for other statuses an empty
// content.
FakeReply FakeReply::noContent(int status) {
  FakeReply r;
  r.status = status;
  return r;
}

std::string sseData(const Json& payload) { return "data: " + dumpJson(payload) + "\n\n"; }

std::vector<std::string> openAiChunks(const std::vector<std::string>& content,
                                      const OpenAiStreamOptions& o) {
  std::vector<std::string> out;
  auto chunk = [](const Json& delta) {
    return Json{{"id", "chatcmpl-fake"},
                {"object", "chat.completion.chunk"},
                {"choices", {{{"index", 0}, {"delta", delta}, {"finish_reason", nullptr}}}}};
  };
  // The opening chunk carries only the assistant role with empty content, before any reasoning or
  // content pieces.
  out.push_back(sseData(chunk({{"role", "assistant"}, {"content", ""}})));
  for (const auto& r : o.reasoning) {
    // Reasoning pieces set `content` to null so they carry only `reasoning_content`.
    out.push_back(sseData(chunk({{"content", nullptr}, {"reasoning_content", r}})));
  }
  for (const auto& c : content) out.push_back(sseData(chunk({{"content", c}})));
  if (o.usage) {
    // The usage chunk has an empty `choices` array, so a client must accept a chunk with no choice
    // in it.
    out.push_back(sseData({{"id", "chatcmpl-fake"},
                           {"choices", Json::array()},
                           {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}}}}));
  }
  if (o.done == OpenAiStreamOptions::Done::Space) out.push_back("data: [DONE]\n\n");
  // Done::None adds no terminator, and the stream simply ends after the last chunk.
  if (o.done == OpenAiStreamOptions::Done::NoSpace) out.push_back("data:[DONE]\n\n");
  return out;
}

FakeReply openAiStream(const std::vector<std::string>& content, const OpenAiStreamOptions& o) {
  FakeReply r;
  r.chunks = openAiChunks(content, o);
  return r;
}

std::vector<std::string> anthropicChunks(const std::vector<std::string>& texts) {
  auto event = [](const char* name, const Json& data) {
    return std::string("event: ") + name + "\n" + sseData(data);
  };
  std::vector<std::string> out;
  // The token counts here and in `message_delta` are fixed values, the same for every reply.
  out.push_back(event("message_start",
                      {{"type", "message_start"},
                       {"message", {{"id", "msg_fake"},
                                    {"role", "assistant"},
                                    {"content", Json::array()},
                                    {"usage", {{"input_tokens", 12}, {"output_tokens", 1}}}}}}));
  out.push_back(event("content_block_start", {{"type", "content_block_start"},
                                              {"index", 0},
                                              {"content_block", {{"type", "text"}, {"text", ""}}}}));
  out.push_back(event("ping", {{"type", "ping"}}));
  for (const auto& t : texts) {
    out.push_back(event("content_block_delta", {{"type", "content_block_delta"},
                                                {"index", 0},
                                                {"delta", {{"type", "text_delta"}, {"text", t}}}}));
  }
  out.push_back(event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}));
  out.push_back(event("message_delta", {{"type", "message_delta"},
                                        {"delta", {{"stop_reason", "end_turn"}}},
                                        {"usage", {{"output_tokens", 5}}}}));
  out.push_back(event("message_stop", {{"type", "message_stop"}}));
  return out;
}

FakeReply anthropicStream(const std::vector<std::string>& texts) {
  FakeReply r;
  r.chunks = anthropicChunks(texts);
  return r;
}

FakeReply FakeReply::fromJson(const Json& j) {
  FakeReply r;
  if (!j.is_object()) return r;
  if (j.contains("json")) {
    // The later `status` and `contentType` overrides still apply on top of whichever builder ran.
    r = json(j["json"], j.value("status", 200));
  } else if (j.contains("body")) {
    r = text(j.value("status", 200), j["body"].get<std::string>(),
             j.value("contentType", std::string("application/json")));
  } else if (j.contains("openai")) {
    const Json& o = j["openai"];
    OpenAiStreamOptions opts;
    opts.reasoning = strings(o, "reasoning");
    opts.usage = o.value("usage", true);
    const std::string done = o.value("done", std::string("space"));
    opts.done = done == "nospace" ? OpenAiStreamOptions::Done::NoSpace
                : done == "none"  ? OpenAiStreamOptions::Done::None
                                  : OpenAiStreamOptions::Done::Space;
    r = openAiStream(strings(o, "content"), opts);
  } else if (j.contains("anthropic")) {
    r = anthropicStream(strings(j["anthropic"], "text"));
  }
  // Fields after the builder let one script object both build a stream and then override its
  // status, type, chunks or timing. With no builder key, `r` starts as a default FakeReply.
  r.status = j.value("status", r.status);
  r.contentType = j.value("contentType", r.contentType);
  // An explicit "chunks" array replaces the builder's chunks completely.
  if (j.contains("chunks")) r.chunks = strings(j, "chunks");
  if (j.contains("headers") && j["headers"].is_object()) {
    for (auto it = j["headers"].begin(); it != j["headers"].end(); ++it) {
      // Only string header values are kept; other JSON types are skipped.
      if (it.value().is_string()) r.headers.emplace_back(it.key(), it.value().get<std::string>());
    }
  }
  r.headerDelayMs = j.value("headerDelayMs", 0);
  r.chunkDelayMs = j.value("chunkDelayMs", 0);
  r.stallAfter = j.value("stallAfter", -1);
  r.stallMs = j.value("stallMs", -1);
  r.reset = j.value("reset", false);
  // Every timing field falls back to the FakeReply default when absent, so unspecified keys mean
  // no delay, no stall and one pass.
  r.repeat = j.value("repeat", 1);
  return r;
}

// --- recorded requests -----------------------------------------------------

Json RecordedRequest::json() const { return parseJsonOrDiscard(body); }

std::string RecordedRequest::header(const std::string& name) const {
  std::string lower = name;
  // Recorded names are lower-cased in the constructor's handler, so lower-casing the query makes
  // the lookup case-insensitive.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto it = headers.find(lower);
  // With several values under one name, `find` returns one of them.
  return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::hasHeader(const std::string& name) const {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return headers.count(lower) > 0;
}

// --- the server ------------------------------------------------------------

FakeModelService::FakeModelService(int port) : server_(std::make_unique<httplib::Server>()) {
  models_ = defaultModels();
  auto& svr = *server_;
  // A pool of 16 workers lets stalled or slow streams run alongside other requests instead of
  // queueing behind them.
  svr.new_task_queue = [] { return new httplib::ThreadPool(16); };
  svr.set_tcp_nodelay(true);
  svr.set_keep_alive_timeout(1);
  // Request bodies up to 64 MiB (67108864 bytes) are accepted.
  svr.set_payload_max_length(64u << 20);

  // The control routes are registered before the ".*" catch-alls, which httplib matches in
  // registration order, so they are not recorded or served as model calls.
  svr.Post("/__script", [this](const httplib::Request& req, httplib::Response& res) {
    const Json doc = parseJsonOrDiscard(req.body);
    if (!doc.is_object()) {
      res.status = 400;
      res.set_content("script must be a JSON object", "text/plain");
      return;
    }
    script(doc);
    res.set_content("{}", "application/json");
  });
  svr.Post("/__reset", [this](const httplib::Request&, httplib::Response& res) {
    reset();
    res.set_content("{}", "application/json");
  });
  svr.Get("/__requests", [this](const httplib::Request&, httplib::Response& res) {
    Json arr = Json::array();
    for (const auto& r : requests()) {
      Json h = Json::object();
      // Headers are written into a JSON object, so of repeated names only the last one kept
      // survives in this listing.
      for (const auto& [k, v] : r.headers) h[k] = v;
      arr.push_back({{"route", routeName(r.route)}, {"method", r.method}, {"path", r.path},
                     {"headers", h}, {"body", r.body}});
    }
    res.set_content(dumpJson(arr), "application/json");
  });
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.route = routeOf(req.path);
    rec.method = req.method;
    rec.path = req.path;
    // Header names are lower-cased on recording, which `header()` and `hasHeader()` rely on.
    for (const auto& [k, v] : req.headers) {
      std::string lower = k;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      rec.headers.emplace(lower, v);
    }
    rec.body = req.body;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // The request is recorded before it is served, so it shows in `requests()` even while its
      // reply is still delayed or stalled.
      requests_.push_back(rec);
    }
    serve(rec.route, rec, &res);
  };
  svr.Get(".*", handle);
  svr.Post(".*", handle);

  // Port 0 asks the OS for a free port and stores it; an explicit port that cannot be bound
  // becomes -1, and the next line throws.
  port_ = port == 0 ? svr.bind_to_any_port("127.0.0.1") : (svr.bind_to_port("127.0.0.1", port) ? port : -1);
  if (port_ <= 0) throw std::runtime_error("fake model service: cannot bind 127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket is bound and listening already; wait until requests are
  // being accepted so the first test request is not held in the backlog.
  for (int i = 0; i < 1000 && !server_->is_running(); ++i) {
    // Polls for about one second at most; if the server still isn't running, the constructor
    // returns anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeModelService::~FakeModelService() { stop(); }

void FakeModelService::stop() {
  // Setting `stopping_` first wakes the interruptible sleeps in stalled streams, which otherwise
  // could block `server_->stop()` and the join for as long as a day.
  stopping_ = true;
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeModelService::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeModelService::enqueue(FakeRoute route, FakeReply reply) {
  std::lock_guard<std::mutex> lock(mu_);
  // `FakeReply` has no queue limit; replies pile up until served, replaced by `script`, or dropped
  // by `reset`.
  queues_[route].push_back(std::move(reply));
}

void FakeModelService::setHandler(FakeRoute route, FakeHandler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  handlers_[route] = std::move(handler);
}

void FakeModelService::setDefaultChatText(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  chatText_ = std::move(text);
}

void FakeModelService::setEmbeddingDim(int dim) {
  std::lock_guard<std::mutex> lock(mu_);
  embeddingDim_ = dim;
}

void FakeModelService::setModels(const Json& listBody) {
  std::lock_guard<std::mutex> lock(mu_);
  models_ = listBody;
}

std::vector<RecordedRequest> FakeModelService::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakeModelService::requests(FakeRoute route) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_) {
    if (r.route == route) out.push_back(r);
  }
  return out;
}

// Restores the same defaults the members start with: "OK", 8 dimensions and the default model
// list.
void FakeModelService::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  queues_.clear();
  handlers_.clear();
  requests_.clear();
  chatText_ = "OK";
  embeddingDim_ = 8;
  models_ = defaultModels();
}

void FakeModelService::script(const Json& doc) {
  // Queues are built outside the lock and then swapped in whole, so a route absent from the script
  // ends with an empty queue. Handlers are left in place.
  std::map<FakeRoute, std::deque<FakeReply>> queues;
  const std::pair<const char*, FakeRoute> names[] = {{"chat", FakeRoute::Chat},
                                                     {"messages", FakeRoute::Messages},
                                                     {"embeddings", FakeRoute::Embeddings},
                                                     {"models", FakeRoute::Models},
                                                     {"catalog", FakeRoute::Catalog}};
  for (const auto& [name, route] : names) {
    if (!doc.contains(name) || !doc[name].is_array()) continue;
    for (const auto& r : doc[name]) queues[route].push_back(FakeReply::fromJson(r));
  }
  std::lock_guard<std::mutex> lock(mu_);
  queues_ = std::move(queues);
  if (doc.contains("defaults") && doc["defaults"].is_object()) {
    const Json& d = doc["defaults"];
    if (d.contains("chatText") && d["chatText"].is_string()) chatText_ = d["chatText"].get<std::string>();
    // A default is only replaced when its key is present with the right JSON type; other values
    // are ignored.
    if (d.contains("embeddingDim") && d["embeddingDim"].is_number_integer()) {
      embeddingDim_ = d["embeddingDim"].get<int>();
    }
    if (d.contains("models") && d["models"].is_object()) models_ = d["models"];
  }
}

void FakeModelService::recordChunkTimes(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  recordTimes_ = on;
  if (on) {
    chunkTimes_.clear();
    // Reserving 65536 entries up front keeps reallocation out of the timed streaming loop.
    chunkTimes_.reserve(1 << 16);
  }
}

std::vector<int64_t> FakeModelService::chunkTimes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return chunkTimes_;
}

void FakeModelService::sleepInterruptibly(int ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stopping_ && std::chrono::steady_clock::now() < end) {
    // Polling in 2 ms steps bounds how long `stop()` waits for a sleeping stream.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

FakeReply FakeModelService::defaultReply(FakeRoute route, const RecordedRequest& req) {
  std::string text;
  int dim = 8;
  Json models;
  {
    // Defaults are copied under the lock and the reply is built after it is released.
    std::lock_guard<std::mutex> lock(mu_);
    text = chatText_;
    dim = embeddingDim_;
    models = models_;
  }
  switch (route) {
    case FakeRoute::Chat: return openAiStream(halves(text));
    case FakeRoute::Messages: return anthropicStream(halves(text));
    case FakeRoute::Models: return FakeReply::json(models);
    case FakeRoute::Catalog: return FakeReply::json({{"context", Json::object()}, {"migrations", Json::object()}});
    case FakeRoute::Embeddings: {
      const Json body = req.json();
      std::vector<std::string> inputs;
      if (body.is_object() && body.contains("input")) {
        if (body["input"].is_string()) inputs.push_back(body["input"].get<std::string>());
        // A string input gives one vector, and an array gives one per string element. Any other
        // input yields an empty `data` list.
        if (body["input"].is_array()) inputs = strings(body, "input");
      }
      Json data = Json::array();
      for (size_t i = 0; i < inputs.size(); ++i) {
        data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", vectorFor(inputs[i], dim)}});
      }
      return FakeReply::json({{"object", "list"}, {"data", data}, {"model", body.value("model", "")}});
    }
    case FakeRoute::Other: break;
  }
  // Other routes, and any path that matched no route, get a plain-text 404.
  return FakeReply::text(404, "not found", "text/plain");
}

void FakeModelService::serve(FakeRoute route, const RecordedRequest& req, void* resPtr) {
  auto& res = *static_cast<httplib::Response*>(resPtr);
  std::optional<FakeReply> picked;
  FakeHandler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // `operator[]` creates an empty queue for a route seen for the first time.
    auto& q = queues_[route];
    if (!q.empty()) {
      picked = std::move(q.front());
      q.pop_front();
    } else if (auto h = handlers_.find(route); h != handlers_.end()) {
      // The handler is copied and then called after the lock is released, so it may call the
      // service's own locking methods without deadlocking.
      handler = h->second;
    }
  }
  if (!picked) picked = handler ? handler(req) : defaultReply(route, req);
  // Held in a `shared_ptr` because the content provider below runs after `serve` returns and must
  // keep the reply alive.
  auto reply = std::make_shared<FakeReply>(std::move(*picked));

  // The delay comes before the status and headers are set, so the client waits with nothing
  // received.
  if (reply->headerDelayMs > 0) sleepInterruptibly(reply->headerDelayMs);
  res.status = reply->status;
  for (const auto& [k, v] : reply->headers) res.set_header(k, v);
  // These statuses carry no body, so chunks and content type are ignored.
  if (reply->status == 204 || reply->status == 205 || reply->status == 304) return;
  // A reply counts as plain only if it has at most one chunk and no repeat, reset, stall or
  // pacing, and is not an event stream. It is then sent whole with a fixed length; anything else
  // is streamed chunk by chunk.
  const bool plain = reply->chunks.size() <= 1 && reply->repeat <= 1 && !reply->reset &&
                     reply->stallAfter < 0 &&
                     reply->chunkDelayMs == 0 && reply->contentType != "text/event-stream";
  if (plain) {
    res.set_content(reply->chunks.empty() ? std::string() : reply->chunks[0], reply->contentType);
    return;
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(reply->contentType, [this, reply](size_t, httplib::DataSink& sink) {
    // Chunks cycle through `repeat` passes: 3 chunks with repeat 4 give 12 writes in the order
    // 0,1,2,0,1,2,… An empty chunk list gives zero writes.
    const int n = static_cast<int>(reply->chunks.size()) * std::max(1, reply->repeat);
    // A negative `stallMs` sleeps for a day, which in practice means until `stop()`.
    auto stall = [&] { sleepInterruptibly(reply->stallMs < 0 ? 24 * 3600 * 1000 : reply->stallMs); };
    // `stallAfter` 0 stalls before the first chunk; a value k stalls after the k-th chunk is
    // written.
    if (reply->stallAfter == 0) stall();
    for (int i = 0; i < n; ++i) {
      if (stopping_) return false;
      if (i > 0 && reply->chunkDelayMs > 0) sleepInterruptibly(reply->chunkDelayMs);
      const std::string& c = reply->chunks[static_cast<size_t>(i) % reply->chunks.size()];
      // A failed write means the client is gone, so the provider gives up.
      if (!sink.write(c.data(), c.size())) return false;
      // Counted only after the sink accepted the bytes, which `bytesSent()` reports.
      bytesSent_ += static_cast<int64_t>(c.size());
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (recordTimes_) chunkTimes_.push_back(steadyNs());
      }
      if (reply->stallAfter == i + 1) stall();
    }
    // Returning false without `done()` leaves the chunked body unterminated, so the client sees
    // the connection drop instead of a complete reply.
    if (reply->reset || stopping_) return false;
    sink.done();
    return true;
  });
}

}  // namespace qn::test
