// Named threads that the simulated clock can count.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tessaro::platform {

using Task = std::function<void()>;

/// A running thread. Destroying or overwriting the object joins it.
class Thread {
 public:
  Thread();
  Thread(std::string name, Task body);
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();

  /// Starts a thread that nobody will join.
  static void startDetached(std::string name, Task body);

  /// Waits for the body to return. On the thread itself it detaches instead, so a thread may destroy its owner.
  void join();
  void detach();
  /// Whether there is a thread that has been neither joined nor detached.
  bool joinable() const { return state_ != nullptr; }
  bool isCurrent() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

/// Whether this is the thread that the process started on.
bool isMainThread();
/// The name given to `Thread`, "main", or "unnamed" for a thread that the platform did not start.
std::string currentThreadName();

}  // namespace tessaro::platform
