// A byte queue between a PIN pad's transport and its reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

#include "tessaro/core/bytes.h"

namespace tessaro::derarevi {

/// Each operation is one locked step, so one thread may append while another peeks and pops.
class MutableByteBuffer {
 public:
  MutableByteBuffer();

  void addByte(std::uint8_t byte);
  void appendBytes(ByteView bytes);

  /// Takes everything out. Nothing if the buffer is empty.
  std::optional<Bytes> getBytes();
  /// A copy of everything. Nothing if the buffer is empty.
  std::optional<Bytes> peak() const;
  /// Drops the first `count` bytes, or all if there are fewer.
  void popBytes(std::size_t count);
  void clear();

  std::size_t size() const;
  /// Grows in steps of 1,024 bytes and never shrinks.
  std::size_t capacity() const;

 private:
  mutable std::recursive_mutex mutex_;
  Bytes bytes_;
};

}  // namespace tessaro::derarevi
