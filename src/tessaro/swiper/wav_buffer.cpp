/*
 * Keeps the newest samples in a ring of fixed size, where `next_` is the slot to be written next
 * and so, once the ring is full, the oldest sample.
 */
#include "tessaro/swiper/wav_buffer.h"

#include <algorithm>
#include <cstring>

namespace tessaro::swiper {

void wipe(std::span<std::int16_t> samples) {
  if (!samples.empty()) explicit_bzero(samples.data(), samples.size_bytes());
}

void Reader_WavBuffer::CreateBuffer() {
  Clear();
  ring_.resize(kCapacity);
}

void Reader_WavBuffer::Clear() {
  wipe(ring_);
  // Assigning a new vector gives the memory back, which `clear()` would not; the wipe must come
  // first.
  ring_ = std::vector<std::int16_t>();
  next_ = 0;
}

void Reader_WavBuffer::InputCircularBuf(std::span<const std::int16_t> samples) {
  if (ring_.empty()) return;
  for (const std::int16_t sample : samples) {
    ring_[next_] = sample;
    next_ = (next_ + 1) % kCapacity;
  }
}

std::vector<std::int16_t> Reader_WavBuffer::CircularBuf2Buffer(std::size_t count) const {
  std::vector<std::int16_t> samples(count);
  for (std::size_t age = 1; age <= std::min(count, ring_.size()); ++age) {
    // Adding the capacity keeps the unsigned difference from wrapping: with `next_` at 0, age 1 is
    // slot 352799.
    samples[count - age] = ring_[(next_ + kCapacity - age) % kCapacity];
  }
  return samples;
}

}  // namespace tessaro::swiper
