// What the network stack stands on: its host, deadlines, timers, the Internet checksum and random numbers.
#pragma once

#include <fmt/core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/core/bytes.h"

namespace tessaro::ikor::ppp {

/// Milliseconds on a monotonic clock that wraps every 49.7 days.
using Millis = std::uint32_t;
/// A clock value, or 0 for none.
using Deadline = Millis;

/// How far `a` lies after `b`, for clock values and sequence numbers, which both wrap.
constexpr std::int32_t distance(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b); }

/// The byte channel to the terminal, the clock and the trace log. The stack never looks at the time unless it is
/// pumped, and calls its host only on the thread that is using it.
class Host {
 public:
  virtual ~Host() = default;

  /// All of the bytes, or false.
  virtual bool SendToDteSock(ByteView bytes) = 0;
  /// The same, for bytes that hold a secret: a log sees `shown` in their place.
  virtual bool SendSecretToDteSock(ByteView bytes, ByteView /*shown*/) { return SendToDteSock(bytes); }
  /// What has arrived, without waiting. Nothing once the channel has failed or closed.
  virtual std::optional<Bytes> RcvFromDteSock(std::size_t capacity) = 0;
  virtual Millis TIME_READ_MS() const = 0;
  virtual void syslog(std::string /*line*/) {}

  Millis GetTime() const { return TIME_READ_MS(); }
  Millis getjiffies() const { return TIME_READ_MS(); }
  Deadline set_timeout(Millis delay) const;
  bool chk_timeout(Deadline deadline) const { return deadline != 0 && distance(TIME_READ_MS(), deadline) > 0; }

  template <typename... Values>
  void trace(fmt::format_string<Values...> format, Values&&... values) {
    syslog(fmt::format(format, std::forward<Values>(values)...) + '\n');
  }
};

/// The timers of the PPP protocols. Each owner has at most one.
class Callouts {
 public:
  explicit Callouts(const Host& host) : host_(host) {}

  void timeout(const void* owner, unsigned seconds, std::function<void()> action);
  void untimeout(const void* owner);
  /// Earliest first; equal deadlines in the order in which they were set.
  void runDue();

 private:
  struct Callout {
    const void* owner;
    Deadline deadline;
    std::function<void()> action;
  };

  const Host& host_;
  std::vector<Callout> callouts_;
};

/// For magic numbers, which only need to differ from the peer's. Not for secrets.
class RandomSource {
 public:
  void magic_init(Millis clock) { state_ = (clock & 0xFFFF) + 1; }
  std::uint32_t magic();
  /// Between the two, both included.
  std::uint32_t Random(std::uint32_t a, std::uint32_t b);

 private:
  std::uint32_t next();

  std::uint32_t state_ = 1;
};

/// The sum of RFC 1071 over big-endian words, not complemented: a sound header sums to `kSoundSum`.
std::uint16_t inchksum(ByteView data, std::uint16_t sumSoFar = 0);
inline constexpr std::uint16_t kSoundSum = 0xFFFF;

}  // namespace tessaro::ikor::ppp
