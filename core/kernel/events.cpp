/*
 * Fans events out to bounded per-connection queues: publish() serializes the JSON once and pushes
 * the same Event into each Subscription under the bus lock, dropping any whose push fails. Readers
 * block in next() or take everything with drain(). formatSse renders one event as
 * server-sent-events text.
 */
#include "kernel/events.h"

#include <algorithm>

#include "kernel/app.h"

namespace qn {

std::string formatSse(const Event& e) {
  std::string out;
  out.reserve(e.type.size() + e.data.size() + 16);
  out += "event: ";
  out += e.type;
  out += "\ndata: ";
  out += e.data;  // compact JSON never holds a raw line break
  out += "\n\n";
  return out;
}

// ---- Subscription ----

bool Subscription::push(const Event& e) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return false;
  // Overflow closes the subscription rather than dropping one event: at the default capacity of
  // 8192, the 8193rd unread event clears the queue, wakes the reader and returns false so publish
  // removes it.
  if (queue_.size() >= capacity_) {
    closed_ = true;
    queue_.clear();
    cv_.notify_all();
    return false;
  }
  queue_.push_back(e);
  cv_.notify_one();
  return true;
}

std::optional<Event> Subscription::next(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
  // A closed subscription yields nothing from next() even while events are still queued; drain()
  // can still take them.
  if (closed_ || queue_.empty()) return std::nullopt;
  Event e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

std::vector<Event> Subscription::drain() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Event> out(std::make_move_iterator(queue_.begin()),
                         std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

bool Subscription::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

void Subscription::close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

// ---- EventBus ----

void EventBus::publish(const std::string& type, const Json& data) {
  // Serialized outside the lock, so the lock is held only for the pushes.
  const Event e{type, dumpJson(data)};
  std::lock_guard<std::mutex> lock(mu_);
  // A subscription that overflowed is dropped here; its reader sees closed().
  subs_.erase(std::remove_if(subs_.begin(), subs_.end(),
                             [&](const std::shared_ptr<Subscription>& s) { return !s->push(e); }),
              subs_.end());
}

std::shared_ptr<Subscription> EventBus::subscribe(std::optional<Event> first, size_t capacity) {
  auto s = std::make_shared<Subscription>(capacity);
  std::lock_guard<std::mutex> lock(mu_);
  // Pushed while the bus lock is held, so no concurrent publish can enqueue ahead of the first
  // event.
  if (first) s->push(*first);
  subs_.push_back(s);
  return s;
}

void EventBus::unsubscribe(const std::shared_ptr<Subscription>& s) {
  // Closed before the bus lock is taken, so a reader blocked in next() wakes at once.
  s->close();
  std::lock_guard<std::mutex> lock(mu_);
  subs_.erase(std::remove(subs_.begin(), subs_.end(), s), subs_.end());
}

size_t EventBus::subscriberCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return subs_.size();
}

bool EventBus::claimSession(const std::string& sessionId) {
  std::lock_guard<std::mutex> lock(mu_);
  // A repeated claim by the live session changes nothing and returns false.
  if (liveSession_ == sessionId) return false;
  liveSession_ = sessionId;
  return true;
}

// ---- per-app access ----

EventBus& eventsOf(App& app) { return *app.events; }

void publishToast(App& app, const std::string& message, const std::string& kind) {
  eventsOf(app).publish("toast", Json{{"message", message}, {"kind", kind}});
}

void publishNotification(App& app, const std::string& title, const std::string& body,
                         const std::string& tag) {
  eventsOf(app).publish("notification", Json{{"title", title}, {"body", body}, {"tag", tag}});
}

}  // namespace qn
