#include "tessaro/platform/threads/thread.h"

#include <pthread.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "tessaro/platform/threads/sync.h"
#include "tessaro/platform/time/scheduler.h"

namespace tessaro::platform {
namespace {

constexpr std::size_t kLongestSystemName = 15;

/// Points into the thread's state, so it also tells which thread this is.
constinit thread_local const std::string* ownName = nullptr;

}  // namespace

struct Thread::State {
  std::string name;
  Task body;
  Semaphore finished;
  std::thread thread;

  void run(Scheduler* scheduler) {
    ownName = &name;
    pthread_setname_np(pthread_self(), name.substr(0, kLongestSystemName).c_str());
    if (scheduler != nullptr) Scheduler::enterThread();
    // What the body holds is released here, while the thread still counts: a destructor may wait.
    std::exchange(body, nullptr)();
    finished.release();
    ownName = nullptr;
    if (scheduler != nullptr) scheduler->leaveThread();
  }
};

Thread::Thread() = default;

Thread::Thread(std::string name, Task body) : state_(std::make_shared<State>()) {
  state_->name = std::move(name);
  state_->body = std::move(body);
  Scheduler* scheduler = Scheduler::active();
  if (scheduler != nullptr) scheduler->expectThread();
  try {
    state_->thread = std::thread([state = state_, scheduler] { state->run(scheduler); });
  } catch (...) {
    // Counted, the thread that never started would keep the clock from moving on.
    if (scheduler != nullptr) scheduler->forgetThread();
    state_.reset();
    throw;
  }
}

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    state_ = std::move(other.state_);
  }
  return *this;
}

Thread::~Thread() { join(); }

void Thread::startDetached(std::string name, Task body) { Thread(std::move(name), std::move(body)).detach(); }

void Thread::join() {
  if (!joinable() || isCurrent()) return detach();
  state_->finished.acquire();
  state_->thread.join();
  state_.reset();
}

void Thread::detach() {
  if (const auto state = std::move(state_)) state->thread.detach();
}

bool Thread::isCurrent() const { return joinable() && ownName == &state_->name; }

bool isMainThread() {
  thread_local const bool isMain = gettid() == getpid();
  return isMain;
}

std::string currentThreadName() {
  if (ownName != nullptr) return *ownName;
  return isMainThread() ? "main" : "unnamed";
}

}  // namespace tessaro::platform
