/*
 * Implements the stack's deadlines, timers, random numbers and checksum. Callouts stay sorted by
 * deadline, so runDue needs to look only at the front one.
 */
#include "tessaro/ikor/ppp/services.h"

#include <algorithm>

namespace tessaro::ikor::ppp {

// A sum that wraps to exactly 0 becomes 1, as 0 stands for no deadline.
Deadline Host::set_timeout(Millis delay) const { return std::max<Deadline>(TIME_READ_MS() + delay, 1); }

void Callouts::timeout(const void* owner, unsigned seconds, std::function<void()> action) {
  untimeout(owner);
  const Deadline deadline = host_.set_timeout(seconds * 1000);
  const auto isLater = [deadline](const Callout& callout) { return distance(callout.deadline, deadline) > 0; };
  callouts_.insert(std::find_if(callouts_.begin(), callouts_.end(), isLater), {owner, deadline, std::move(action)});
}

void Callouts::untimeout(const void* owner) {
  std::erase_if(callouts_, [owner](const Callout& callout) { return callout.owner == owner; });
}

void Callouts::runDue() {
  while (!callouts_.empty() && host_.chk_timeout(callouts_.front().deadline)) {
    // Taken out of the list before it runs, since the action may set or cancel timers and so
    // change the list.
    const auto action = std::move(callouts_.front().action);
    callouts_.erase(callouts_.begin());
    action();
  }
}

// Park and Miller's generator.
std::uint32_t RandomSource::next() { return state_ = static_cast<std::uint32_t>(state_ * 48271ULL % 0x7FFFFFFF); }

std::uint32_t RandomSource::magic() {
  const std::uint32_t first = next();
  return first * next();
}

std::uint32_t RandomSource::Random(std::uint32_t a, std::uint32_t b) {
  const auto [low, high] = std::minmax(a, b);
  // In 32 bits the full range from 0 to 0xFFFFFFFF would wrap to a modulus of 0.
  return low + static_cast<std::uint32_t>(next() % (std::uint64_t{high} - low + 1));
}

std::uint16_t inchksum(ByteView data, std::uint16_t sumSoFar) {
  std::uint64_t sum = sumSoFar;
  // An odd last byte counts as the high half of a word: 01 02 03 sums to 0x0102 + 0x0300 = 0x0402.
  for (std::size_t i = 0; i < data.size(); ++i) sum += i % 2 == 0 ? data[i] << 8 : data[i];
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(sum);
}

}  // namespace tessaro::ikor::ppp
