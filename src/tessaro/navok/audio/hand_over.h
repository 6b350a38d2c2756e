// Ways to pass things to and from the audio thread, on which nothing blocks, allocates or frees.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

namespace tessaro::navok {

/// Gives one reader the newest of the values that one writer publishes. Old values are destroyed by the writer, and
/// only once the reader has let go of them.
template <typename T>
class LatestValue {
 public:
  void publish(const T& value) {
    slots_[writing_] = value;
    writing_ = spare_.exchange(writing_ | kIsNew) & ~kIsNew;
  }

  /// Valid until the next call.
  const T& latest() {
    if ((spare_.load() & kIsNew) != 0) reading_ = spare_.exchange(reading_) & ~kIsNew;
    return slots_[reading_];
  }

 private:
  static constexpr unsigned kIsNew = 4;

  std::array<T, 3> slots_{};
  unsigned writing_ = 0;
  unsigned reading_ = 1;
  std::atomic<unsigned> spare_{2};
};

/// A queue from one writer to one reader. What does not fit is dropped.
template <typename T, std::size_t Capacity>
class FixedQueue {
 public:
  void push(const T& value) {
    const std::size_t pushed = pushed_.load();
    if (pushed - popped_.load() == Capacity) return;
    slots_[pushed % Capacity] = value;
    pushed_.store(pushed + 1);
  }

  std::optional<T> pop() {
    const std::size_t popped = popped_.load();
    if (popped == pushed_.load()) return std::nullopt;
    const T value = slots_[popped % Capacity];
    popped_.store(popped + 1);
    return value;
  }

 private:
  std::array<T, Capacity> slots_{};
  std::atomic<std::size_t> pushed_{0};
  std::atomic<std::size_t> popped_{0};
};

}  // namespace tessaro::navok
