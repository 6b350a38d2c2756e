// The manager's one lock, and the pauses that must be taken without it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::maldora {

class Monitor {
 public:
  /// The object that the guarded parts belong to. Set once, before any other use.
  void setOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }
  /// A pointer to one of the owner's parts that expires with the owner.
  template <typename Part>
  std::weak_ptr<Part> weak(Part& part) const {
    return std::shared_ptr<Part>(owner_.lock(), &part);
  }

  /// Runs the work under the lock, and then takes the pauses that it asked for. Never from inside such work.
  void run(const platform::Task& work);
  template <typename Query>
  auto ask(const Query& query) {
    decltype(query()) answer{};
    run([&] { answer = query(); });
    return answer;
  }
  /// For timers: a task that does `run(work)` if the owner is still there.
  platform::Task guarded(platform::Task work);

  /// From inside `run`, whose caller sleeps unlocked and then runs `rest`. Anything may have happened by then.
  void afterPause(platform::Duration pause, platform::Task rest);

 private:
  struct Pause {
    platform::Duration length;
    platform::Task rest;
  };

  std::weak_ptr<void> owner_;
  std::mutex mutex_;
  std::vector<Pause> pauses_;
};

}  // namespace tessaro::maldora
