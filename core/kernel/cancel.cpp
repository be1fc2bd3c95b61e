/*
 * Implements the cancel signal: cancel() sets the flag once and runs the registered callbacks
 * under the lock, and CancelSubscription pairs onCancel with remove for one scope.
 */
#include "kernel/cancel.h"

namespace qn {

void CancelToken::cancel() {
  std::lock_guard<std::mutex> lock(mu_);
  // exchange yields the old value, so a repeated cancel() runs no callback again.
  if (flag_.exchange(true, std::memory_order_acq_rel)) return;
  for (auto& [id, fn] : callbacks_) {
    if (fn) fn();
  }
}

uint64_t CancelToken::onCancel(std::function<void()> fn) const {
  std::lock_guard<std::mutex> lock(mu_);
  if (flag_.load(std::memory_order_acquire)) {
    if (fn) fn();
    // Ids start at 1, so 0 means nothing was kept and the subscription's destructor skips remove.
    return 0;
  }
  const uint64_t id = nextId_++;
  callbacks_.emplace(id, std::move(fn));
  return id;
}

void CancelToken::remove(uint64_t id) const {
  std::lock_guard<std::mutex> lock(mu_);
  callbacks_.erase(id);
}

CancelSubscription::CancelSubscription(const CancelToken* token, std::function<void()> fn)
    : token_(token) {
  if (token_ != nullptr) id_ = token_->onCancel(std::move(fn));
}

CancelSubscription::~CancelSubscription() {
  if (token_ != nullptr && id_ != 0) token_->remove(id_);
}

}  // namespace qn
