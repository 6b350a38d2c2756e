// The transport's threads, and the way in which posted work reaches the transport.
#pragma once

#include <array>
#include <memory>
#include <utility>

#include "tessaro/navok/transport/transport.h"

namespace tessaro::navok {

/// In the order of `Worker`.
inline constexpr std::array kWorkerNames{"cmdValidateThread", "timerThread", "sendAndDecodeThread"};

class Workers {
 public:
  StackLock& lock() const { return gate_->lock; }
  const platform::RunLoop& loop(Worker worker) const { return threads_[static_cast<std::size_t>(worker)].loop(); }

  /// A closure that runs `action` with the lock held, on whichever thread calls it; after `close`, one that does
  /// nothing. It may outlive this object.
  template <typename Action>
  auto guarded(Action action) const {
    return [gate = gate_, action = std::move(action)](const auto&... arguments) {
      const std::lock_guard guard(gate->lock);
      if (gate->isOpen) action(arguments...);
    };
  }

  void post(const platform::RunLoop& loop, platform::Task task) const { loop.post(guarded(std::move(task))); }
  void post(Worker worker, platform::Task task) const { post(loop(worker), std::move(task)); }

  /// On the calling thread's loop.
  platform::Timer postAfter(platform::Duration delay, platform::Task task) const {
    return platform::RunLoop::current().postAfter(delay, guarded(std::move(task)), {.owner = this});
  }
  /// Cancels what this thread, and no other, has posted with `postAfter`.
  void cancelAllCallbackSelector() const { platform::RunLoop::current().cancel(this); }

  /// With the lock held.
  void close() { gate_->isOpen = false; }

 private:
  struct Gate {
    StackLock lock;
    bool isOpen = true;
  };

  const std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::array<platform::LoopThread, 3> threads_{platform::LoopThread(kWorkerNames[0]),
                                               platform::LoopThread(kWorkerNames[1]),
                                               platform::LoopThread(kWorkerNames[2])};
};

}  // namespace tessaro::navok
