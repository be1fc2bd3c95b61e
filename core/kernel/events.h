// The event bus: what the core tells open pages without being asked.
//
// Anything may publish from any thread (task state, streamed text, toasts,
// notifications, the live-session claim, update progress). Each event-stream
// connection holds one Subscription with a bounded queue. Events reach every
// subscription in the order they were published. A subscription that falls
// more than its capacity behind is closed rather than thinned: its page
// reconnects and starts again from the `hello` snapshot, so it never sees a
// stream with holes in it.
//
// The first event of a subscription is supplied by the subscriber and queued
// under the bus lock, so nothing published afterwards can precede it, and
// nothing published before it is delivered twice (see TaskRunner::subscribe).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace qn {

struct App;

struct Event {
  std::string type;  // "hello", "task", "delta", "toast", "notification", "session", "update_progress"
  std::string data;  // compact JSON text (one line)
};

// "event: <type>\ndata: <json>\n\n"
std::string formatSse(const Event& e);

class Subscription {
 public:
  explicit Subscription(size_t capacity) : capacity_(capacity) {}

  // Waits up to `timeout` for the next event. Nothing when the wait timed out
  // or the subscription is closed (check closed()).
  std::optional<Event> next(std::chrono::milliseconds timeout);

  // Takes every queued event without waiting.
  std::vector<Event> drain();

  bool closed() const;
  void close();

 private:
  friend class EventBus;
  bool push(const Event& e);  // false when the queue overflowed (and is now closed)

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Event> queue_;
  size_t capacity_;
  bool closed_ = false;
};

class EventBus {
 public:
  static constexpr size_t kDefaultCapacity = 8192;

  void publish(const std::string& type, const Json& data);

  // A new subscription whose queue starts with `first` (when given).
  std::shared_ptr<Subscription> subscribe(std::optional<Event> first = std::nullopt,
                                          size_t capacity = kDefaultCapacity);
  void unsubscribe(const std::shared_ptr<Subscription>& s);

  size_t subscriberCount() const;

  // The page whose session claimed last is the live one. Returns true when
  // the claim changed the live session (the others are told by a `session`
  // event).
  bool claimSession(const std::string& sessionId);

 private:
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Subscription>> subs_;
  std::string liveSession_;
};

// The bus of an app (built by startServices).
EventBus& eventsOf(App& app);

// Helpers for the event types the page knows.
void publishToast(App& app, const std::string& message, const std::string& kind = "info");
void publishNotification(App& app, const std::string& title, const std::string& body,
                         const std::string& tag);

}  // namespace qn
