// The last eight seconds of a recording.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tessaro::swiper {

/// Zeroes samples that may spell out card data, in a way that is not optimised away.
void wipe(std::span<std::int16_t> samples);

/// The audio thread writes it while a recording runs; it is read and cleared only while none does.
class Reader_WavBuffer {
 public:
  static constexpr std::size_t kCapacity = 352800;

  Reader_WavBuffer() = default;
  Reader_WavBuffer(const Reader_WavBuffer&) = delete;
  Reader_WavBuffer& operator=(const Reader_WavBuffer&) = delete;
  ~Reader_WavBuffer() { Clear(); }

  /// An empty ring, in place of any old one.
  void CreateBuffer();
  /// Wipes and frees the ring.
  void Clear();
  /// Allocates nothing, and does nothing without a ring.
  void InputCircularBuf(std::span<const std::int16_t> samples);
  /// The newest samples, oldest first, after zeros if there are too few.
  std::vector<std::int16_t> CircularBuf2Buffer(std::size_t count) const;

 private:
  std::vector<std::int16_t> ring_;
  std::size_t next_ = 0;
};

}  // namespace tessaro::swiper
