/*
 * Lets one detached thread wait for many descriptors through epoll and run the task that belongs
 * to each event. A watch registers its task under an id, and arming passes that id to epoll, which
 * returns it with the event. Events are one-shot, so each further call needs another `arm`.
 */
#include "tessaro/platform/io/descriptor_watch.h"

#include <poll.h>
#include <sys/epoll.h>

#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "tessaro/platform/time/event.h"

namespace tessaro::platform {
namespace {

class Poller {
 public:
  static Poller& instance() {
    static auto& poller = *new Poller;
    return poller;
  }

  int descriptor() const { return epoll_; }

  std::uint64_t add(Task task) {
    const std::lock_guard lock(mutex_);
    tasks_.emplace(++lastId_, std::make_shared<Task>(std::move(task)));
    return lastId_;
  }

  void remove(std::uint64_t id) {
    // Holds the task until after the lock is released, since locals are destroyed in reverse
    // order. Destroying a task may destroy another watch, which needs the same lock.
    const auto destroyedOutsideTheLock = find(id);
    const std::lock_guard lock(mutex_);
    tasks_.erase(id);
  }

 private:
  Poller() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ >= 0) std::thread([this] { run(); }).detach();
  }

  std::shared_ptr<Task> find(std::uint64_t id) {
    const std::lock_guard lock(mutex_);
    const auto found = tasks_.find(id);
    return found == tasks_.end() ? nullptr : found->second;
  }

  [[noreturn]] void run() {
    while (true) {
      epoll_event event{};
      if (epoll_wait(epoll_, &event, 1, -1) != 1) continue;
      // The shared pointer keeps the task alive if its watch is destroyed during the call. Ids are
      // not reused, so a late event for a removed watch finds nothing.
      if (const auto task = find(event.data.u64)) (*task)();
    }
  }

  const int epoll_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Task>> tasks_;
  std::uint64_t lastId_ = 0;
};

}  // namespace

DescriptorWatch::DescriptorWatch(int descriptor, Task ready)
    : descriptor_(descriptor), id_(Poller::instance().add(std::move(ready))) {}

DescriptorWatch::~DescriptorWatch() {
  if (registered_) epoll_ctl(Poller::instance().descriptor(), EPOLL_CTL_DEL, descriptor_, nullptr);
  Poller::instance().remove(id_);
}

void DescriptorWatch::arm(Readiness wanted) {
  epoll_event event{.events = EPOLLONESHOT | EPOLLRDHUP, .data = {.u64 = id_}};
  if (wanted.input) event.events |= EPOLLIN;
  if (wanted.output) event.events |= EPOLLOUT;
  // A peer that has only stopped sending must not wake a writer over and over.
  if (wanted.output && !wanted.input) event.events &= ~EPOLLRDHUP;
  // A one-shot event disables the descriptor but leaves it registered, so arming again must modify
  // and not add.
  const int operation = registered_ ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (epoll_ctl(Poller::instance().descriptor(), operation, descriptor_, &event) == 0) registered_ = true;
}

bool isReady(int descriptor, Readiness wanted) {
  // `poll` ignores a negative descriptor, which would look like one that never becomes ready.
  if (descriptor < 0) return true;
  pollfd entry{.fd = descriptor};
  if (wanted.input) entry.events |= POLLIN;
  if (wanted.output) entry.events |= POLLOUT;
  return poll(&entry, 1, 0) > 0;
}

bool waitUntilReady(int descriptor, Readiness wanted, Instant deadline) {
  if (isReady(descriptor, wanted)) return true;
  const auto ready = std::make_shared<Event>();
  DescriptorWatch watch(descriptor, [ready] { ready->signal(); });
  watch.arm(wanted);
  return ready->waitUntil(deadline) || isReady(descriptor, wanted);
}

}  // namespace tessaro::platform
