// Carries the PIN pad's records to the application, one at a time and in order, on a thread of its own.
#pragma once

#include <deque>
#include <mutex>

#include "tessaro/core/guarded.h"
#include "tessaro/derarevi/pinpad/callbacks.h"
#include "tessaro/platform/threads/sync.h"

namespace tessaro::derarevi {

/// Any thread may use it.
class CallbackQueue {
 public:
  void addCallback(DelegateCallback callback);
  /// Adds the record that ends a transaction, and makes the library idle before it can be delivered.
  void addLastCallback(DelegateCallback callback);
  /// The callback thread's body. It returns after `stopCallbacksThread`.
  void runCallbackThread();
  /// What is still queued is never delivered. A delivery that has begun is not waited for.
  void stopCallbacksThread();

  /// A record that finds none is lost.
  Guarded<std::weak_ptr<DeraReviMobileDelegate>> delegate;

 private:
  std::optional<DelegateCallback> next();
  void carryOutCallback(const DelegateCallback& callback) const;

  std::mutex mutex_;
  platform::Condition changed_;
  std::deque<DelegateCallback> callbacks_;
  bool callbackThreadNeeded_ = true;
};

}  // namespace tessaro::derarevi
