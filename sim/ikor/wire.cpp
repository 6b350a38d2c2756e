/*
 * Converts between IkorNode trees and the bytes of framed channels. encodeIkorFrame puts a head
 * before a tree that write lays down recursively, and takeIkorFrames undoes this with read, over a
 * buffer that may end in the middle of a frame. Malformed input, as opposed to unfinished input,
 * ends the process through require.
 */
#include "sim/ikor/wire.h"

#include <algorithm>
#include <iostream>

#include "tessaro/core/encoding.h"

namespace tessaro::sim {
namespace {

// Four bytes of payload size, which does not count the head, and two of marker.
constexpr std::size_t kHeadSize = 6;
constexpr std::uint16_t kFrameMarker = 0x0100;
constexpr std::uint32_t kTreeHeader = 0x00010000;
constexpr std::uint8_t kNode = 0x81;
constexpr std::uint8_t kDown = 0x82;
constexpr std::uint8_t kUp = 0x83;
constexpr std::uint8_t kEnd = 0xFF;

void require(bool isWellFormed) {
  if (isWellFormed) return;
  std::cerr << "The simulated iKOR terminal was sent a malformed frame\n";
  std::abort();
}

// A field 0x40002070 holding 01 becomes 81, 70 20 00 40, 01 00 00 00, 01. The down and up marks
// appear only around a non-empty list, which is how read knows whether there is one.
void write(ByteWriter& out, const IkorNode& node) {
  out.u8(kNode).u32le(node.tag).littleEndian(node.value.size(), 4).bytes(node.value);
  if (node.fields.empty()) return;
  out.u8(kDown);
  for (const IkorNode& field : node.fields) write(out, field);
  out.u8(kUp);
}

IkorNode read(ByteReader& in) {
  require(in.u8() == kNode);
  const auto tag = in.u32le();
  // A missing length becomes the largest one, which the input cannot supply, so the check below
  // covers both.
  const auto value = in.bytes(in.u32le().value_or(UINT32_MAX));
  require(tag && value);
  IkorNode node = IkorNode::bytes(*tag, *value);
  if (in.peek() != kDown) return node;
  // If the input ends before the closing mark, the next nested read aborts, so the loop below
  // cannot run on.
  in.skip(1);
  while (in.peek() != kUp) node.fields.push_back(read(in));
  in.skip(1);
  return node;
}

}  // namespace

IkorNode IkorNode::message(std::uint32_t tag, std::vector<IkorNode> fields) { return {tag, {}, std::move(fields)}; }
IkorNode IkorNode::bytes(std::uint32_t tag, ByteView value) { return {tag, toBytes(value)}; }
IkorNode IkorNode::text(std::uint32_t tag, std::string_view value) { return {tag, toBytes(value)}; }

IkorNode IkorNode::number(std::uint32_t tag, std::uint32_t value, std::size_t width) {
  return {tag, ByteWriter{}.littleEndian(value, width).take()};
}

const IkorNode* IkorNode::find(std::uint32_t fieldTag) const {
  // Looks at direct fields only. The pointer leads into this node and lasts only while its fields
  // are unchanged.
  const auto found = std::ranges::find(fields, fieldTag, &IkorNode::tag);
  return found == fields.end() ? nullptr : &*found;
}

Bytes IkorNode::valueOf(std::uint32_t fieldTag) const {
  const IkorNode* field = find(fieldTag);
  return field ? field->value : Bytes{};
}

std::uint32_t IkorNode::numberOf(std::uint32_t fieldTag) const {
  Bytes digits = valueOf(fieldTag);
  // Zeros at the high end keep the value: 58 02 becomes 58 02 00 00, still 600. A longer value is
  // cut to its low four bytes.
  digits.resize(sizeof(std::uint32_t));
  return *ByteReader(digits).u32le();
}

void PrintTo(const IkorNode& node, std::ostream* stream) {
  *stream << toHexUpper(ByteWriter{}.u32be(node.tag).view()) << '=' << toHexUpper(node.value);
  for (const IkorNode& field : node.fields) {
    *stream << " (";
    PrintTo(field, stream);
    *stream << ')';
  }
}

// Message 0x61010002 with the one-byte field 0x40002070 has a payload of 4 + 9 + 1 + 10 + 1 + 1 =
// 26 bytes, so its frame starts 1A 00 00 00 00 01.
Bytes encodeIkorFrame(const IkorNode& message) {
  ByteWriter tree;
  write(tree.u32be(kTreeHeader), message);
  tree.u8(kEnd);
  return ByteWriter{}.littleEndian(tree.size(), 4).u16le(kFrameMarker).bytes(tree.view()).take();
}

std::vector<IkorNode> takeIkorFrames(Bytes& pending) {
  std::vector<IkorNode> messages;
  while (pending.size() >= kHeadSize) {
    ByteReader frame(pending);
    const std::uint32_t size = *frame.u32le();
    require(frame.u16le() == kFrameMarker);
    const auto payload = frame.bytes(size);
    // An unfinished frame stays whole in pending for the next call.
    if (!payload) break;
    ByteReader tree(*payload);
    require(tree.u32be() == kTreeHeader);
    messages.push_back(read(tree));
    require(tree.u8() == kEnd && tree.atEnd());
    // Copies the rest before replacing the buffer that frame looks into.
    pending = toBytes(frame.rest());
  }
  return messages;
}

}  // namespace tessaro::sim
