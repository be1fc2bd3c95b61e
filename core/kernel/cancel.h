// CancelToken: the cancellation signal of a model request or a background
// task. Raising it is one-way and idempotent. Waiters register a callback
// (for example to wake a network loop) that runs once, when the token is
// raised, or at once when it already was.
//
// Callbacks run while the token's lock is held, so they must be short and
// must not touch the token; in return, removing a callback waits until a
// running one has finished, and nothing runs after removal.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace qn {

class CancelToken {
 public:
  CancelToken() = default;
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  void cancel();
  bool cancelled() const { return flag_.load(std::memory_order_acquire); }

  // Registers fn; returns an id for remove().
  // Listening does not change the signal, so it works on a const token.
  uint64_t onCancel(std::function<void()> fn) const;
  void remove(uint64_t id) const;

 private:
  std::atomic<bool> flag_{false};
  mutable std::mutex mu_;
  mutable std::map<uint64_t, std::function<void()>> callbacks_;
  mutable uint64_t nextId_ = 1;
};

// Keeps a callback registered for the life of a scope. A null token is
// allowed and does nothing.
class CancelSubscription {
 public:
  CancelSubscription(const CancelToken* token, std::function<void()> fn);
  ~CancelSubscription();
  CancelSubscription(const CancelSubscription&) = delete;
  CancelSubscription& operator=(const CancelSubscription&) = delete;

 private:
  const CancelToken* token_;
  uint64_t id_ = 0;
};

inline bool isCancelled(const CancelToken* t) { return t != nullptr && t->cancelled(); }

}  // namespace qn
