// The fake model service: a real HTTP server on an ephemeral 127.0.0.1 port
// that speaks enough of the OpenAI-compatible and Anthropic protocols for
// the model client, scripted per test.
//
// Each route keeps a queue of replies served in order; when the queue is
// empty a handler (if set) computes the reply, else a default one answers:
//   POST …/chat/completions  an OpenAI stream of the default text
//   POST …/messages          an Anthropic Messages stream of the default text
//   POST …/embeddings        one deterministic non-zero vector per input
//   GET  …/models            three models (two chat, one embedding)
//   GET  …/catalog           an empty catalogue
// A reply can delay its headers, pace or stall its chunks, repeat them (a
// body of any size without holding it), end with a connection reset, or
// carry any status and body. Every request is recorded for assertions.
//
// The same server runs standalone (fake_model_service_main.cpp) and can then
// be scripted over HTTP: POST /__script with a JSON script (see script()),
// GET /__requests, POST /__reset.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"

namespace httplib {
class Server;
}

namespace qn::test {

struct FakeReply {
  int status = 200;
  std::string contentType = "text/event-stream";
  std::vector<std::string> chunks;  // body pieces, written one by one
  std::vector<std::pair<std::string, std::string>> headers;
  int headerDelayMs = 0;  // wait before answering at all
  int chunkDelayMs = 0;   // wait before every chunk but the first
  int stallAfter = -1;    // after this many chunks…
  int stallMs = -1;       // …wait this long (-1: until the server stops)
  bool reset = false;     // drop the connection after the chunks
  int repeat = 1;         // the chunks are sent this many times over (large bodies)

  static FakeReply json(const Json& body, int status = 200);
  static FakeReply text(int status, std::string body,
                        std::string contentType = "application/json");
  static FakeReply noContent(int status = 204);
  // Reads the fields above from a script object (see FakeModelService::script).
  static FakeReply fromJson(const Json& j);
};

// "data: <json>\n\n"
std::string sseData(const Json& payload);

struct OpenAiStreamOptions {
  std::vector<std::string> reasoning;  // reasoning_content pieces, sent first
  bool usage = true;                   // a final usage chunk with empty choices
  enum class Done { Space, NoSpace, None } done = Done::Space;
};

// The chunks of an OpenAI chat stream with the given content pieces.
std::vector<std::string> openAiChunks(const std::vector<std::string>& content,
                                      const OpenAiStreamOptions& o = {});
FakeReply openAiStream(const std::vector<std::string>& content, const OpenAiStreamOptions& o = {});

// The events of an Anthropic Messages stream: message_start,
// content_block_start, ping, one content_block_delta per piece,
// content_block_stop, message_delta, message_stop.
std::vector<std::string> anthropicChunks(const std::vector<std::string>& texts);
FakeReply anthropicStream(const std::vector<std::string>& texts);

enum class FakeRoute { Chat, Messages, Embeddings, Models, Catalog, Other };

struct RecordedRequest {
  FakeRoute route = FakeRoute::Other;
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  Json json() const;                              // the body parsed (discarded when not JSON)
  std::string header(const std::string& name) const;  // "" when absent
  bool hasHeader(const std::string& name) const;
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

class FakeModelService {
 public:
  explicit FakeModelService(int port = 0);  // 0: an ephemeral port
  ~FakeModelService();
  FakeModelService(const FakeModelService&) = delete;
  FakeModelService& operator=(const FakeModelService&) = delete;

  int port() const { return port_; }
  std::string baseUrl() const;  // "http://127.0.0.1:<port>"

  void enqueue(FakeRoute route, FakeReply reply);
  void setHandler(FakeRoute route, FakeHandler handler);
  void setDefaultChatText(std::string text);
  void setEmbeddingDim(int dim);
  void setModels(const Json& listBody);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(FakeRoute route) const;
  // Drops queued replies, handlers and recorded requests; restores defaults.
  void reset();

  // Replaces the queues from a script:
  //   {"chat": [reply…], "messages": […], "embeddings": […], "models": […],
  //    "catalog": […], "defaults": {"chatText": "…", "embeddingDim": 8,
  //    "models": {…}}}
  // A reply object holds the FakeReply fields (status, contentType, chunks,
  // headers, headerDelayMs, chunkDelayMs, stallAfter, stallMs, reset), or
  // "json": <body>, or "body": "<text>", or "openai": {"content": […],
  // "reasoning": […], "usage": true, "done": "space"|"nospace"|"none"}, or
  // "anthropic": {"text": […]}.
  void script(const Json& doc);

  // Steady-clock nanoseconds at which each streamed chunk was handed to the
  // socket (for the streaming benchmark). Turning recording on clears the
  // times; turning it off keeps them for reading.
  void recordChunkTimes(bool on);
  std::vector<int64_t> chunkTimes() const;

  // Body bytes of streamed replies accepted by the sockets so far.
  int64_t bytesSent() const { return bytesSent_; }

  void stop();

 private:
  void serve(FakeRoute route, const RecordedRequest& req, void* res);
  FakeReply defaultReply(FakeRoute route, const RecordedRequest& req);
  void sleepInterruptibly(int ms) const;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int64_t> bytesSent_{0};

  mutable std::mutex mu_;
  std::map<FakeRoute, std::deque<FakeReply>> queues_;
  std::map<FakeRoute, FakeHandler> handlers_;
  std::vector<RecordedRequest> requests_;
  std::string chatText_ = "OK";
  int embeddingDim_ = 8;
  Json models_;
  bool recordTimes_ = false;
  std::vector<int64_t> chunkTimes_;
};

}  // namespace qn::test
