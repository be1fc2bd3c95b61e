// Streaming benchmark: a 2 MB answer in 20,000 chunks from the fake model
// service through chatComplete, and the event-stream reader on its own.
//
// Figures printed:
//   - throughput of the whole path (fake → loopback → libcurl → reader →
//     JSON → think filter → onDelta), in MB/s of visible text and chunks/s;
//   - the delay from the fake handing a chunk to the socket to onDelta
//     receiving its text: median, 90th percentile and maximum, for the
//     unpaced stream (the writer may run ahead of the reader) and for a
//     paced one (a chunk every millisecond, closer to a real model);
//   - the event-stream reader alone on the same bytes held in memory, MB/s.
// Targets: median delay ≤ 1 ms on loopback; reader ≥ 200 MB/s.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "host/app_services.h"
#include "db/migrations.h"
#include "fakes/fake_model_service.h"
#include "kernel/app.h"
#include "model/chat.h"
#include "model/providers.h"
#include "model/sse_reader.h"

namespace {

using namespace qn;
using test::FakeModelService;
using test::FakeReply;
using test::FakeRoute;

constexpr int kChunks = 20000;

int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// 100 bytes of visible text per chunk: 33 CJK characters and one digit.
std::vector<std::string> answerPieces() {
  std::vector<std::string> out;
  out.reserve(kChunks);
  const std::string cjk = "灯芯文坊写长篇网文的助手把故事一章章写下去人物设定伏笔摘要风格都在本地保存好的";
  for (int i = 0; i < kChunks; ++i) {
    std::string piece = cjk.substr(0, 99);
    piece.push_back(static_cast<char>('0' + i % 10));
    out.push_back(std::move(piece));
  }
  return out;
}

struct Delays {
  double medianMs = 0, p90Ms = 0, maxMs = 0;
};

Delays delays(const std::vector<int64_t>& written, const std::vector<int64_t>& received) {
  // Chunk 0 of the stream is the role chunk (no text); chunk i + 1 carries delta i.
  std::vector<double> d;
  for (size_t i = 0; i < received.size() && i + 1 < written.size(); ++i) {
    d.push_back((received[i] - written[i + 1]) / 1e6);
  }
  Delays out;
  if (d.empty()) return out;
  std::sort(d.begin(), d.end());
  out.medianMs = d[d.size() / 2];
  out.p90Ms = d[d.size() * 9 / 10];
  out.maxMs = d.back();
  return out;
}

struct RunResult {
  double seconds = 0;
  size_t bytes = 0;
  Delays delay;
};

RunResult streamOnce(App& app, FakeModelService& fake, const std::vector<std::string>& pieces,
                     int chunkDelayMs) {
  FakeReply reply = test::openAiStream(pieces);
  reply.chunkDelayMs = chunkDelayMs;
  fake.enqueue(FakeRoute::Chat, reply);
  fake.recordChunkTimes(true);
  std::vector<int64_t> received;
  received.reserve(pieces.size() + 16);
  ChatOptions o;
  o.onDelta = [&](const std::string&) { received.push_back(steadyNs()); };
  const int64_t t0 = steadyNs();
  auto r = chatComplete(app, {{"user", "写一章"}}, o);
  const int64_t t1 = steadyNs();
  fake.recordChunkTimes(false);
  RunResult out;
  if (!r.ok()) {
    std::fprintf(stderr, "stream failed: %s\n", r.error().c_str());
    return out;
  }
  out.seconds = (t1 - t0) / 1e9;
  out.bytes = r->size();
  out.delay = delays(fake.chunkTimes(), received);
  return out;
}

double readerMBps(const std::vector<std::string>& chunks) {
  std::string body;
  for (const auto& c : chunks) body += c;
  const size_t piece = 4096;
  size_t payloads = 0;
  const int rounds = 20;
  const int64_t t0 = steadyNs();
  for (int round = 0; round < rounds; ++round) {
    EventStreamReader reader;
    for (size_t off = 0; off < body.size(); off += piece) {
      reader.feed(std::string_view(body).substr(off, piece), [&](std::string_view p) {
        payloads += p.size() > 0;
        return true;
      });
    }
    reader.finish();
  }
  const double secs = (steadyNs() - t0) / 1e9;
  if (payloads == 0) std::printf("(no payloads)\n");
  return body.size() * static_cast<double>(rounds) / secs / 1e6;
}

}  // namespace

int main() {
  auto db = Database::open(":memory:");
  if (!db.ok()) return 1;
  App app;
  app.db = std::move(db.value());
  if (!prepareConnection(*app.db).ok()) return 1;
  startServices(app);
  FakeModelService fake;
  auto added = addProvider(app, {{"kind", "openai_compatible"}, {"label", "bench"},
                                 {"base_url", fake.baseUrl() + "/v1"}, {"chat_model", "bench-chat"},
                                 {"embed_model", ""}, {"max_context_tokens", 128000}});
  if (!added.ok()) {
    std::fprintf(stderr, "%s\n", added.error().c_str());
    return 1;
  }
  const auto pieces = answerPieces();

  streamOnce(app, fake, pieces, 0);  // warm-up
  const RunResult a = streamOnce(app, fake, pieces, 0);
  std::printf("stream: %d chunks, %.2f MB visible text in %.3f s: %.1f MB/s, %.0f chunks/s\n", kChunks,
              a.bytes / 1e6, a.seconds, a.bytes / 1e6 / a.seconds, kChunks / a.seconds);
  std::printf("delay fake write -> onDelta, unpaced: median %.3f ms, p90 %.3f ms, max %.3f ms\n",
              a.delay.medianMs, a.delay.p90Ms, a.delay.maxMs);

  // Paced like a fast model: 2,000 of the chunks, one per millisecond.
  const std::vector<std::string> fewer(pieces.begin(), pieces.begin() + 2000);
  const RunResult b = streamOnce(app, fake, fewer, 1);
  std::printf("delay fake write -> onDelta, 1 chunk/ms: median %.3f ms, p90 %.3f ms, max %.3f ms\n",
              b.delay.medianMs, b.delay.p90Ms, b.delay.maxMs);

  const auto chunks = test::openAiChunks(pieces);
  std::printf("event-stream reader alone: %.0f MB/s\n", readerMBps(chunks));
  return 0;
}
