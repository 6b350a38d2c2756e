/*
 * Holds the queue in one block of memory under a mutex; bytes join at the back and leave at the
 * front. A reader can peek, then pop only what it has used, and later arrivals stay queued.
 */
#include "tessaro/derarevi/model/byte_buffer.h"

#include <algorithm>

namespace tessaro::derarevi {
namespace {

constexpr std::size_t kGrowthStep = 1024;

}  // namespace

MutableByteBuffer::MutableByteBuffer() { bytes_.reserve(kGrowthStep); }

void MutableByteBuffer::addByte(std::uint8_t byte) { appendBytes({&byte, 1}); }

void MutableByteBuffer::appendBytes(ByteView bytes) {
  const std::lock_guard lock(mutex_);
  const std::size_t needed = bytes_.size() + bytes.size();
  // Rounds up past the need: 1,025 bytes reserve 2,048, and exactly 2,048 reserve 3,072.
  if (needed > bytes_.capacity()) bytes_.reserve((needed / kGrowthStep + 1) * kGrowthStep);
  append(bytes_, bytes);
}

std::optional<Bytes> MutableByteBuffer::getBytes() {
  const std::lock_guard lock(mutex_);
  // peak locks the mutex again, which works only because it is recursive. Holding it throughout
  // keeps an append from slipping in before the clear and being lost.
  auto bytes = peak();
  bytes_.clear();
  return bytes;
}

std::optional<Bytes> MutableByteBuffer::peak() const {
  const std::lock_guard lock(mutex_);
  if (bytes_.empty()) return std::nullopt;
  return bytes_;
}

void MutableByteBuffer::popBytes(std::size_t count) {
  const std::lock_guard lock(mutex_);
  // The limit keeps the erase from running past the end.
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes_.size())));
}

void MutableByteBuffer::clear() {
  const std::lock_guard lock(mutex_);
  bytes_.clear();
}

std::size_t MutableByteBuffer::size() const {
  const std::lock_guard lock(mutex_);
  return bytes_.size();
}

std::size_t MutableByteBuffer::capacity() const {
  const std::lock_guard lock(mutex_);
  return bytes_.capacity();
}

}  // namespace tessaro::derarevi
