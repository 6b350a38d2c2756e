/*
 * Builds, walks, copies and frees trees of tagged values, and turns them into bytes and back.
 * Nodes are joined by raw pointers that `link` and `unlink` keep consistent, while `OwnedTree`
 * holds a tree still under construction so that a failure frees it. `step` is the one pre-order
 * walk: copying and serialising follow its level changes, and iterating, finding and measuring
 * ignore them. Reading reverses serialising by following the same markers.
 */
#include "tessaro/ikor/link/tlv_tree.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "tessaro/core/bytes.h"

namespace tessaro::ikor {

// Deleting a node does not free its children; `TlvTree_Release` does that. A node without a parent
// has no siblings either, and `firstChild` and `lastChild` are both null or both set.
struct TlvNode {
  Tag tag = 0;
  Bytes value;
  TlvNode* parent = nullptr;
  TlvNode* previous = nullptr;
  TlvNode* next = nullptr;
  TlvNode* firstChild = nullptr;
  TlvNode* lastChild = nullptr;
};

namespace {

// All four bytes are written, but reading compares only the first three and accepts any fourth.
constexpr std::array<std::uint8_t, 4> kHeader{0x00, 0x01, 0x00, 0x00};
constexpr std::size_t kExaminedHeaderSize = 3;
// One marker byte, four bytes of tag and four of length.
constexpr std::size_t kNodeHeadSize = 9;
constexpr std::uint8_t kNodeMarker = 0x81;
constexpr std::uint8_t kDownMarker = 0x82;
constexpr std::uint8_t kUpMarker = 0x83;
constexpr std::uint8_t kEndMarker = 0xFF;

using OwnedTree = std::unique_ptr<TlvNode, decltype(&TlvTree_Release)>;

// The child must not be linked anywhere yet, or its old neighbours would go on pointing to it.
void link(TlvNode& parent, TlvNode& child) {
  child.parent = &parent;
  child.previous = parent.lastChild;
  (parent.lastChild ? parent.lastChild->next : parent.firstChild) = &child;
  parent.lastChild = &child;
}

void unlink(TlvNode& node) {
  if (!node.parent) return;
  (node.previous ? node.previous->next : node.parent->firstChild) = node.next;
  (node.next ? node.next->previous : node.parent->lastChild) = node.previous;
  node.parent = node.previous = node.next = nullptr;
}

/// One step in pre-order. `down` and `up` are called once for each level entered and left.
TlvNode* step(const TlvNode* node, const TlvNode* root, const auto& down, const auto& up) {
  // If A holds B and D, and B holds C, the walk from A goes down to B and down to C. From C it
  // climbs to B, whose sibling D comes next; from D it climbs to A, the root, and ends. That makes
  // two calls of `down` and two of `up`.
  if (node->firstChild) {
    down();
    return node->firstChild;
  }
  // The parent test ends the climb at the top of the tree when `root` is null or lies elsewhere.
  while (node != root && !node->next && node->parent) {
    up();
    node = node->parent;
  }
  return node == root ? nullptr : node->next;
}

/// Adds a node that `setValue` fills, unless that fails.
TlvNode* addChild(TlvNode* parent, Tag tag, const auto& setValue) {
  // The node is linked only once its value is set, so a failure frees it and leaves the parent
  // unchanged.
  OwnedTree node(TlvTree_New(tag), TlvTree_Release);
  if (!node || setValue(node.get()) != kTlvOk) return nullptr;
  if (parent) link(*parent, *node);
  return node.release();
}

TlvNode* addChildWithValue(TlvNode* parent, Tag tag, ByteView value) {
  return TlvTree_AddChild(parent, tag, value.data(), static_cast<std::uint32_t>(value.size()));
}

// `parent` is the node whose children are being read, and `last` is the latest node on that level.
// The markers 81 (A), 82, 81 (B), 83, FF thus make B a child of A.
int readTree(ByteReader& reader, OwnedTree& tree) {
  TlvNode* parent = nullptr;
  TlvNode* last = nullptr;
  while (const auto marker = reader.u8()) {
    // An up marker at the top level ends the tree just as the end marker does. Whatever follows is
    // not read.
    if (*marker == kEndMarker || (*marker == kUpMarker && !parent)) return kTlvOk;
    if (*marker == kDownMarker) {
      parent = last;
    } else if (*marker == kUpMarker) {
      last = parent;
      parent = parent->parent;
    } else if (*marker == kNodeMarker) {
      const auto tag = reader.u32le();
      const auto length = reader.u32le();
      // This asks whether a length could be read, not whether it is zero. Input too short for the
      // tag is too short for the length as well, so the check below covers all three reads.
      const auto value = length ? reader.bytes(*length) : std::nullopt;
      if (!value) return kTlvBadInput;
      last = addChildWithValue(parent, *tag, *value);
      if (!last) return kTlvOutOfMemory;
      // A nested node already belongs to the tree through its parent. A further top-level node
      // replaces the earlier tree, which is freed here.
      if (!parent) tree.reset(last);
    } else {
      return kTlvBadInput;
    }
  }
  // The input ran out before an end marker, so even complete nodes are rejected.
  return kTlvBadInput;
}

}  // namespace

TlvNode* TlvTree_New(Tag tag) { return new (std::nothrow) TlvNode{tag}; }

TlvNode* TlvTree_AddChild(TlvNode* parent, Tag tag, const void* data, std::uint32_t size) {
  return addChild(parent, tag, [&](TlvNode* node) { return TlvTree_SetData(node, data, size); });
}

TlvNode* TlvTree_AddChildInteger(TlvNode* parent, Tag tag, std::uint32_t value, std::uint32_t size) {
  return addChild(parent, tag, [&](TlvNode* node) { return TlvTree_SetDataInteger(node, value, size); });
}

TlvNode* TlvTree_AddChildString(TlvNode* parent, Tag tag, const char* text) {
  return addChild(parent, tag, [&](TlvNode* node) { return TlvTree_SetDataString(node, text); });
}

// `parent` moves through the copy in step with the walk through the source. Each new node is
// linked at once, so releasing the first one after a failure frees them all.
TlvNode* TlvTree_Copy(const TlvNode* node) {
  OwnedTree copy(nullptr, TlvTree_Release);
  TlvNode* parent = nullptr;
  for (const TlvNode* source = node; source;) {
    TlvNode* const last = addChildWithValue(parent, source->tag, source->value);
    if (!last) return nullptr;
    if (!copy) copy.reset(last);
    source = step(
        source, node, [&] { parent = last; }, [&] { parent = parent->parent; });
  }
  return copy.release();
}

void TlvTree_Release(TlvNode* node) {
  // Cutting the node loose first makes the climb below end at it instead of going on to free its
  // ancestors.
  if (node) unlink(*node);
  while (node) {
    while (node->firstChild) node = node->firstChild;
    // Leaves go first, and the loop then returns to the parent, so depth costs no stack. The
    // parent must be read before `unlink` clears it.
    const std::unique_ptr<TlvNode> leaf(node);
    node = leaf->parent;
    unlink(*leaf);
  }
}

int TlvTree_Graft(TlvNode* parent, TlvNode* subtree) {
  if (!parent || !subtree || subtree->parent) return kTlvGraftRefused;
  // If the climb from `parent` ends at `subtree`, the graft would close a ring that no walk could
  // leave. A refused subtree still belongs to the caller.
  const TlvNode* top = parent;
  while (top->parent) top = top->parent;
  if (top == subtree) return kTlvGraftRefused;
  link(*parent, *subtree);
  return kTlvOk;
}

int TlvTree_RemoveChild(TlvNode* parent, TlvNode* node) {
  if (!parent || !node || node->parent != parent) return kTlvNotAChild;
  unlink(*node);
  return kTlvOk;
}

int TlvTree_GetSerializationSize(const TlvNode* node, int serializer) {
  if (serializer != kTlvDefaultSerializer) return kTlvUnknownSerializer;
  // A node with a 5-byte value and one child with a 2-byte value needs 5 bytes of header and end
  // marker, 14 for the node, 2 for the level markers and 11 for the child: 32. A null node gives
  // 5.
  std::size_t size = kHeader.size() + sizeof kEndMarker;
  for (const TlvNode* each = node; each; each = TlvTree_Iterate(each, node)) {
    size += kNodeHeadSize + each->value.size();
    if (each->firstChild) size += sizeof kDownMarker + sizeof kUpMarker;
  }
  return size > std::size_t{std::numeric_limits<int>::max()} ? kTlvBufferTooSmall : static_cast<int>(size);
}

int TlvTree_Serialize(const TlvNode* node, int serializer, std::uint8_t* buffer, std::size_t size) {
  const int needed = TlvTree_GetSerializationSize(node, serializer);
  if (needed < 0) return needed;
  if (!buffer || size < static_cast<std::size_t>(needed)) return kTlvBufferTooSmall;

  // The output is assembled apart and copied at the end, so the caller's buffer is not touched
  // before everything is ready.
  ByteWriter writer;
  writer.bytes(kHeader);
  const auto down = [&] { writer.u8(kDownMarker); };
  const auto up = [&] { writer.u8(kUpMarker); };
  for (const TlvNode* each = node; each; each = step(each, node, down, up)) {
    writer.u8(kNodeMarker).u32le(each->tag).u32le(TlvTree_GetLength(each)).bytes(each->value);
  }
  std::ranges::copy(writer.u8(kEndMarker).view(), buffer);
  return needed;
}

int TlvTree_Unserialize(TlvNode** result, int serializer, const std::uint8_t* data, std::size_t size) {
  if (!result) return kTlvNoResultPointer;
  *result = nullptr;
  if (!data) return kTlvBadInput;
  if (size == 0) return kTlvBadSize;
  if (serializer != kTlvDefaultSerializer) return kTlvUnknownSerializer;

  ByteReader reader({data, size});
  const auto header = reader.bytes(kHeader.size());
  if (!header) return kTlvBadInput;
  if (!startsWith(*header, ByteView(kHeader).first(kExaminedHeaderSize))) return kTlvUnknownSerializer;
  OwnedTree tree(nullptr, TlvTree_Release);
  const int code = readTree(reader, tree);
  if (code == kTlvOk) *result = tree.release();
  return code;
}

TlvNode* TlvTree_Iterate(const TlvNode* node, const TlvNode* root) {
  const auto ignore = [] {};
  return node ? step(node, root, ignore, ignore) : nullptr;
}

TlvNode* TlvTree_Find(TlvNode* tree, Tag tag, std::size_t index) {
  for (TlvNode* node = tree; node; node = TlvTree_Iterate(node, tree)) {
    // The index counts down only on nodes with the tag, so 0 finds the first of them and 1 the
    // second.
    if (node->tag == tag && index-- == 0) return node;
  }
  return nullptr;
}

TlvNode* TlvTree_GetFirstChild(const TlvNode* node) { return node ? node->firstChild : nullptr; }
TlvNode* TlvTree_GetParent(const TlvNode* node) { return node ? node->parent : nullptr; }
TlvNode* TlvTree_GetNext(const TlvNode* node) { return node ? node->next : nullptr; }
Tag TlvTree_GetTag(const TlvNode* node) { return node ? node->tag : 0; }

std::uint32_t TlvTree_GetLength(const TlvNode* node) {
  return node ? static_cast<std::uint32_t>(node->value.size()) : 0;
}

const std::uint8_t* TlvTree_GetData(const TlvNode* node) {
  return node && !node->value.empty() ? node->value.data() : nullptr;
}

void TlvTree_SetTag(TlvNode* node, Tag tag) {
  if (node) node->tag = tag;
}

int TlvTree_SetData(TlvNode* node, const void* data, std::uint32_t size) {
  if (!node) return kTlvBadInput;
  if (!data) {
    if (size != node->value.size()) node->value.clear();
    return kTlvOk;
  }
  try {
    // The copy is finished before it replaces the old value, so a failed allocation leaves that
    // value in place.
    node->value = toBytes(ByteView(static_cast<const std::uint8_t*>(data), size));
  } catch (const std::bad_alloc&) {
    return kTlvOutOfMemory;
  }
  return kTlvOk;
}

int TlvTree_SetDataString(TlvNode* node, const char* text) {
  // "ab" is stored as three bytes. Null text passes size 0 and so leaves the node without a value.
  return TlvTree_SetData(node, text, text ? static_cast<std::uint32_t>(std::strlen(text) + 1) : 0);
}

int TlvTree_SetDataInteger(TlvNode* node, std::uint32_t value, std::uint32_t size) {
  if (size > sizeof value) return kTlvBadSize;
  // 0x12345 with size 2 is stored as 45 23; the higher bytes are dropped. The temporary writer
  // lives until the call returns, by which time the bytes have been copied.
  return TlvTree_SetData(node, ByteWriter{}.u32le(value).view().data(), size);
}

}  // namespace tessaro::ikor
