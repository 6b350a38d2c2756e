/*
 * Wraps the C-style TLV tree functions in owning types and moves messages between trees and framed
 * bytes. Outgoing, a builder grows a tree and serialises it behind a frame head. Incoming, the
 * splitter collects stream bytes and cuts out whole frames, the parser turns a frame into a tree,
 * and elements give read access to its nodes. Elements share ownership of the whole tree, so a
 * field can outlive the parser and the root element.
 */
#include "tessaro/ikor/link/message.h"

#include <fmt/format.h>

#include <algorithm>
#include <new>

#include "tessaro/platform/device/console.h"

namespace tessaro::ikor {
namespace {

// Written little-endian, this gives the bytes 00 01.
constexpr std::uint16_t kFrameMarker = 0x0100;
constexpr std::uint32_t kMaxPayloadSize = 0x10000;
constexpr std::size_t kBytesPerDumpLine = 16;

// A null parent makes a root, which the caller must release. Failure becomes an exception, so
// callers need no null check.
TlvNode* newNode(TlvNode* parent, Tag tag, ByteView data) {
  TlvNode* node = TlvTree_AddChild(parent, tag, data.data(), static_cast<std::uint32_t>(data.size()));
  if (!node) throw std::bad_alloc();
  return node;
}

}  // namespace

ICTLVTreeBuilder::ICTLVTreeBuilder(Tag tag, ByteView data) : tlvTree_(newNode(nullptr, tag, data), TlvTree_Release) {}

ICTLVTreeBuilder::ICTLVTreeBuilder(Tag tag, std::uint32_t integer, std::uint32_t size) : ICTLVTreeBuilder(tag) {
  TlvTree_SetDataInteger(treeId(), integer, size);
}

ICTLVTreeBuilder& ICTLVTreeBuilder::addChildWithTag(Tag tag, ByteView data) {
  newNode(treeId(), tag, data);
  return *this;
}

ICTLVTreeBuilder& ICTLVTreeBuilder::addChildWithTag(Tag tag, std::uint32_t integer, std::uint32_t size) {
  TlvTree_AddChildInteger(treeId(), tag, integer, size);
  return *this;
}

ICTLVTreeBuilder& ICTLVTreeBuilder::graft(ICTLVTreeBuilder other) {
  // `release` gives up ownership as the tree is handed over; keeping it would free the nodes
  // twice.
  TlvTree_Graft(treeId(), other.tlvTree_.release());
  return *this;
}

Bytes ICTLVTreeBuilder::serializedBuffer() const {
  // A negative size means failure and is raised to 0, since the unsigned cast would turn it into a
  // huge length. A tree of 5 bytes makes a frame of 11: 05 00 00 00, 00 01, then the tree.
  const auto size =
      static_cast<std::uint32_t>(std::max(0, TlvTree_GetSerializationSize(treeId(), kTlvDefaultSerializer)));
  Bytes frame = ByteWriter{}.u32le(size).u16le(kFrameMarker).fill(0, size).take();
  if (TlvTree_Serialize(treeId(), kTlvDefaultSerializer, frame.data() + kFrameHeadSize, size) < 0) {
    platform::console::write("Failed to serialize the TLV tree");
    return {};
  }
  return frame;
}

ICTLVTreeElement::ICTLVTreeElement(Tag identifier, ByteView rawData)
    : node_(newNode(nullptr, identifier, rawData), TlvTree_Release) {}

std::vector<ICTLVTreeElement> ICTLVTreeElement::fields() const {
  std::vector<ICTLVTreeElement> fields;
  for (const TlvNode* child = TlvTree_GetFirstChild(node_.get()); child; child = TlvTree_GetNext(child)) {
    // Points at the child but shares the root's ownership, so holding one field keeps the whole
    // tree alive.
    fields.push_back(ICTLVTreeElement(std::shared_ptr<const TlvNode>(node_, child)));
  }
  return fields;
}

std::optional<ICTLVTreeElement> ICTLVTreeElement::firstField() const {
  if (!hasFields()) return std::nullopt;
  return ICTLVTreeElement(std::shared_ptr<const TlvNode>(node_, TlvTree_GetFirstChild(node_.get())));
}

// The view points into the tree, so it is valid only while some element or parser still shares
// that tree.
ByteView ICTLVTreeElement::data() const {
  if (hasFields()) return {};
  return {TlvTree_GetData(node_.get()), TlvTree_GetLength(node_.get())};
}

std::optional<std::uint8_t> ICTLVTreeElement::firstByte() const { return ByteReader(data()).peek(); }

// The width is cut to the bytes present: 34 12 read with width 4 gives 0x1234, and an empty value
// gives 0.
std::uint32_t ICTLVTreeElement::number(std::size_t width) const {
  return static_cast<std::uint32_t>(ByteReader(data()).littleEndian(std::min(width, data().size())).value_or(0));
}

std::string ICTLVTreeElement::text() const { return textUpToZero(data()); }

std::optional<ICTLVTreeParser> ICTLVTreeParser::initWithRawData(ByteView frame) {
  // The minimum keeps a frame shorter than its head from being cut past its end; the payload is
  // then empty. Length and marker are not checked here but in `FrameSplitter`.
  const ByteView payload = frame.subspan(std::min(kFrameHeadSize, frame.size()));
  TlvNode* root = nullptr;
  TlvTree_Unserialize(&root, kTlvDefaultSerializer, payload.data(), payload.size());
  if (!root) {
    platform::console::write("Failed to unserialize the TLV buffer");
    return std::nullopt;
  }
  ICTLVTreeParser parser;
  parser.tlvTree_.reset(root, TlvTree_Release);
  return parser;
}

Message ICTLVTreeParser::processTLVTree() const {
  if (!tlvTree_) return std::nullopt;
  return ICTLVTreeElement(tlvTree_);
}

void FrameSplitter::append(ByteView bytes) { tessaro::append(pending_, bytes); }

// Up to 6 buffered bytes give no verdict. The reader advances, so the size must be read before the
// marker. A size of 0x10000 still passes, 0x10001 does not.
bool FrameSplitter::isCorrupt() const {
  if (pending_.size() <= kFrameHeadSize) return false;
  ByteReader head(pending_);
  const std::uint32_t size = *head.u32le();
  return size > kMaxPayloadSize || head.u16le() != kFrameMarker;
}

std::optional<Bytes> FrameSplitter::next() {
  if (pending_.size() <= kFrameHeadSize || isCorrupt()) return std::nullopt;
  // With a size of 5 this needs 11 buffered bytes; until then nothing is removed.
  const auto view = slice(ByteView(pending_), 0, kFrameHeadSize + *ByteReader(pending_).u32le());
  if (!view) return std::nullopt;
  // Copied before the erase, because the view points into the buffer.
  Bytes frame = toBytes(*view);
  pending_.erase(pending_.begin(), pending_.begin() + std::ssize(frame));
  return frame;
}

std::string hexDump(ByteView bytes) {
  std::string dump;
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    // The break comes before the 17th byte, not after the 16th, so a dump of exactly 16 bytes
    // stays on one line.
    if (index != 0 && index % kBytesPerDumpLine == 0) dump += "\n\t";
    fmt::format_to(std::back_inserter(dump), "0x{:02X}, ", bytes[index]);
  }
  return dump;
}

// Without a zero the search stops at the end and all bytes are taken, so no terminator is needed.
std::string textUpToZero(ByteView bytes) { return {bytes.begin(), std::ranges::find(bytes, 0)}; }

}  // namespace tessaro::ikor
