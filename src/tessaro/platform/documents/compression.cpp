/*
 * Computes CRC-32 sums and packs or unpacks gzip through zlib. gzip() and gunzip() each set up a
 * stream, tie its cleanup to a guard and leave the work to pump(). A stream that cannot be set up
 * throws, while bad input to gunzip() gives an empty optional.
 */
#include "tessaro/platform/documents/compression.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <new>

namespace tessaro::platform {
namespace {

/// Adding 16 to the window size asks zlib for the gzip wrapper.
constexpr int kGzipWindowBits = MAX_WBITS + 16;
constexpr int kDefaultMemoryLevel = 8;

using StreamGuard = std::unique_ptr<z_stream, int (*)(z_stream*)>;

/// Runs `step`, which deflates or inflates, over the whole input until the stream ends.
std::optional<Bytes> pump(z_stream& stream, int (*step)(z_stream*, int), ByteView input, std::size_t limit) {
  Bytes output;
  std::array<std::uint8_t, 16 * 1024> buffer;
  int status = Z_OK;
  while (status == Z_OK) {
    // zlib counts input in a `uInt`, so a longer input is offered over several rounds.
    const auto offered = static_cast<uInt>(std::min<std::size_t>(input.size(), std::numeric_limits<uInt>::max()));
    stream.next_in = input.data();
    stream.avail_in = offered;
    stream.next_out = buffer.data();
    stream.avail_out = buffer.size();
    // Z_FINISH is passed once all input is consumed, which makes deflate write out what it still
    // holds. For a cut-off stream inflate then reports an error, and the loop ends.
    status = step(&stream, input.empty() ? Z_FINISH : Z_NO_FLUSH);
    input = input.subspan(offered - stream.avail_in);
    append(output, ByteView(buffer).first(buffer.size() - stream.avail_out));
    // Checked after every round, so the output exceeds the limit by at most one buffer before it
    // is dropped.
    if (output.size() > limit) return std::nullopt;
  }
  // Leftover input means that something follows the stream, be it a second gzip member or stray
  // bytes.
  if (status != Z_STREAM_END || !input.empty()) return std::nullopt;
  return output;
}

}  // namespace

std::uint32_t crc32(ByteView bytes, std::uint32_t previous) {
  // zlib answers a null pointer with the starting value.
  if (bytes.empty()) return previous;
  return static_cast<std::uint32_t>(crc32_z(previous, bytes.data(), bytes.size()));
}

Bytes gzip(ByteView bytes) {
  z_stream stream{};
  const int status = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, kDefaultMemoryLevel,
                                  Z_DEFAULT_STRATEGY);
  if (status != Z_OK) throw std::bad_alloc();
  const StreamGuard guard(&stream, deflateEnd);
  return pump(stream, deflate, bytes, std::numeric_limits<std::size_t>::max()).value();
}

std::optional<Bytes> gunzip(ByteView bytes, std::size_t limit) {
  z_stream stream{};
  if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) throw std::bad_alloc();
  const StreamGuard guard(&stream, inflateEnd);
  return pump(stream, inflate, bytes, limit);
}

}  // namespace tessaro::platform
