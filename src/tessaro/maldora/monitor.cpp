/*
 * Runs work under one mutex and takes the requested pauses after releasing it; each rest goes
 * through run again.
 */
#include "tessaro/maldora/monitor.h"

#include <utility>

namespace tessaro::maldora {

void Monitor::run(const platform::Task& work) {
  std::unique_lock lock(mutex_);
  work();
  // Emptied while still locked, since another thread's work may add pauses once the mutex is free.
  const std::vector<Pause> pauses = std::exchange(pauses_, {});
  lock.unlock();
  for (const Pause& pause : pauses) {
    platform::sleepFor(pause.length);
    run(pause.rest);
  }
}

platform::Task Monitor::guarded(platform::Task work) {
  return [this, owner = owner_, work = std::move(work)] {
    if (const auto alive = owner.lock()) run(work);
  };
}

void Monitor::afterPause(platform::Duration pause, platform::Task rest) { pauses_.push_back({pause, std::move(rest)}); }

}  // namespace tessaro::maldora
