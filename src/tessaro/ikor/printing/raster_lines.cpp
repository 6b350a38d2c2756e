/*
 * Decodes each record of a block into one packed line and appends that line as often as its repeat
 * count says. The output of all blocks gathers in one buffer, so blocks must be added in printing
 * order. Once the size cap cuts a repeat short, the full flag stays set, and later blocks yield
 * only their line number.
 */
#include "tessaro/ikor/printing/raster_lines.h"

#include <algorithm>

namespace tessaro::ikor {
namespace {

/// Repeat counts would otherwise let one frame expand to gigabytes.
constexpr std::size_t kMaxOutputSize = std::size_t{16} << 20;
constexpr std::size_t kBlockHeadSize = 8;
constexpr std::uint8_t kRunIsSet = 0x80;
constexpr std::uint8_t kRunLengthMask = 0x7F;

enum class Method : std::uint8_t { raw = 0, trimmed = 1, runLength = 2 };

std::optional<Bytes> readTrimmed(ByteReader& reader, std::size_t lineSize) {
  const auto leading = reader.u8();
  const auto trailing = reader.u8();
  // With 48-byte lines, margins of 10 and 6 leave 32 bytes to read. Checking the sum first keeps
  // that unsigned subtraction from wrapping.
  if (!trailing || std::size_t{*leading} + *trailing > lineSize) return std::nullopt;
  const auto middle = reader.bytes(lineSize - *leading - *trailing);
  if (!middle) return std::nullopt;
  return ByteWriter{}.fill(0, *leading).bytes(*middle).fill(0, *trailing).take();
}

/// The line is as long as its runs, which may be shorter than `lineSize`.
std::optional<Bytes> readRuns(ByteReader& reader, std::size_t lineSize) {
  const auto count = reader.u8();
  const auto runs = count ? reader.bytes(*count) : std::nullopt;
  if (!runs) return std::nullopt;
  Bytes line;
  std::size_t bit = 0;
  for (const std::uint8_t run : *runs) {
    const std::size_t end = bit + (run & kRunLengthMask);
    // New bytes arrive as zero, so a clear run only moves the position. Runs 0x83, 0x05, 0x82 give
    // 0xE0 for the first eight dots, then 0xC0 in a second byte.
    line.resize((end + 7) / 8);
    if (line.size() > lineSize) return std::nullopt;
    for (; (run & kRunIsSet) && bit < end; ++bit) line[bit / 8] |= 0x80 >> (bit % 8);
    bit = end;
  }
  return line;
}

std::optional<Bytes> readLine(ByteReader& reader, Method method, std::size_t lineSize) {
  if (method == Method::trimmed) return readTrimmed(reader, lineSize);
  if (method == Method::runLength) return readRuns(reader, lineSize);
  const auto line = reader.bytes(lineSize);
  return line ? std::optional(toBytes(*line)) : std::nullopt;
}

}  // namespace

std::optional<RasterLines::Block> RasterLines::addBlock(ByteView bytes) {
  if (bytes.size() < kBlockHeadSize) return std::nullopt;
  ByteReader reader(bytes);
  Block block{*reader.u32le()};
  // Dots round up to whole bytes: 384 need 48, 385 need 49. The size check above covers all three
  // head fields.
  const std::size_t lineSize = (std::size_t{*reader.u16le()} + 7) / 8;
  for (std::uint16_t records = *reader.u16le(); records > 0 && !isFull_; --records) {
    const auto repeats = reader.u16le();
    const auto method = repeats ? reader.u8() : std::nullopt;
    if (!method) break;
    if (Method{*method} > Method::runLength) {
      block.unknownMethod = method;
      break;
    }
    const auto line = readLine(reader, Method{*method}, lineSize);
    if (!line) break;
    block.lineCount += add(*line, *repeats);
  }
  lineCount_ += block.lineCount;
  return block;
}

std::size_t RasterLines::add(ByteView line, std::size_t repeats) {
  // A line without bytes still counts as printed, and must not reach the division below.
  if (line.empty()) return repeats;
  // Only whole lines are added: with 100 bytes left and 48-byte lines, two of five repeats fit.
  const std::size_t count = std::min(repeats, (kMaxOutputSize - data_.size()) / line.size());
  isFull_ = count < repeats;
  for (std::size_t copy = 0; copy < count; ++copy) append(data_, line);
  return count;
}

}  // namespace tessaro::ikor
