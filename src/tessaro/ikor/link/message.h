// Building and reading the messages of a framed channel, and cutting a byte stream into them.
//
// A frame is the tree's length (four bytes, little-endian), the marker 00 01, and the serialised tree.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/ikor/link/tlv_tree.h"

namespace tessaro::ikor {

inline constexpr std::size_t kFrameHeadSize = 6;

/// A reply carries its request's tag with 0x61 in place of the leading 0x60.
constexpr Tag replyTo(Tag request) { return request | 0x01000000; }

/// An outgoing message: `ICTLVTreeBuilder(kRequest).addChildWithTag(kLevel, level, 1).serializedBuffer()`.
class ICTLVTreeBuilder {
 public:
  explicit ICTLVTreeBuilder(Tag tag, ByteView data = {});
  /// An integer of more than 4 bytes gives no value here, and no child below.
  ICTLVTreeBuilder(Tag tag, std::uint32_t integer, std::uint32_t size);

  ICTLVTreeBuilder& addChildWithTag(Tag tag, ByteView data);
  ICTLVTreeBuilder& addChildWithTag(Tag tag, std::uint32_t integer, std::uint32_t size);
  /// Takes over the other builder's tree as the last child.
  ICTLVTreeBuilder& graft(ICTLVTreeBuilder other);

  TlvNode* treeId() const { return tlvTree_.get(); }
  /// The whole frame; empty if the tree cannot be serialised.
  Bytes serializedBuffer() const;

 private:
  std::unique_ptr<TlvNode, void (*)(TlvNode*)> tlvTree_;
};

/// One node of a received message, holding either fields or bytes. Asked for the other kind, it is empty.
/// Copies are cheap: they share the tree, which never changes.
class ICTLVTreeElement {
 public:
  explicit ICTLVTreeElement(Tag identifier = 0, ByteView rawData = {});

  Tag identifier() const { return TlvTree_GetTag(node_.get()); }
  bool hasFields() const { return TlvTree_GetFirstChild(node_.get()) != nullptr; }
  std::vector<ICTLVTreeElement> fields() const;
  std::optional<ICTLVTreeElement> firstField() const;

  ByteView data() const;
  /// Nothing for an empty value, which must not pass for the status 0.
  std::optional<std::uint8_t> firstByte() const;
  /// The first `width` bytes as a little-endian number, as far as there are any.
  std::uint32_t number(std::size_t width) const;
  /// The bytes up to the first zero.
  std::string text() const;

 private:
  friend class ICTLVTreeParser;
  explicit ICTLVTreeElement(std::shared_ptr<const TlvNode> node) : node_(std::move(node)) {}

  std::shared_ptr<const TlvNode> node_;
};

/// The root of a received message, or nothing when the wait for it timed out or was cancelled.
using Message = std::optional<ICTLVTreeElement>;

class ICTLVTreeParser {
 public:
  /// Takes a whole frame. Nothing if its tree is unreadable or has no node.
  static std::optional<ICTLVTreeParser> initWithRawData(ByteView frame);

  /// The root, or nothing for a parser without a tree.
  Message processTLVTree() const;

 private:
  std::shared_ptr<const TlvNode> tlvTree_;
};

/// Cuts a byte stream into frames. A read may end anywhere; the tail waits for the next one.
class FrameSplitter {
 public:
  void append(ByteView bytes);
  /// The next whole frame, head included; nothing while more bytes are needed or the buffer is corrupt.
  std::optional<Bytes> next();

  /// Whether the buffer begins with something that is no frame head. Only `clear` recovers from that.
  bool isCorrupt() const;
  ByteView buffered() const { return pending_; }
  void clear() { pending_.clear(); }

 private:
  Bytes pending_;
};

/// "0x01, 0x02, ", with a line end and a tab after every 16 bytes.
std::string hexDump(ByteView bytes);
/// The bytes up to the first zero.
std::string textUpToZero(ByteView bytes);

}  // namespace tessaro::ikor
