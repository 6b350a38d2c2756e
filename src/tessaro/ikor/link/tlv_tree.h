// Trees of tagged values and their serialised form, in which every framed channel talks to the terminal.
//
// This is not BER: tags and lengths are four bytes, little-endian, and one-byte markers carry the structure.
// Nothing here recurses, since one frame can nest thousands of levels. A null node is harmless everywhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaro::ikor {

using Tag = std::uint32_t;

/// Owns its value and its subtree.
struct TlvNode;

inline constexpr int kTlvDefaultSerializer = 0;

inline constexpr int kTlvOk = 0;
inline constexpr int kTlvNotAChild = -1;
inline constexpr int kTlvUnknownSerializer = -1000;
inline constexpr int kTlvBufferTooSmall = -1001;
inline constexpr int kTlvNoResultPointer = -1002;
inline constexpr int kTlvBadInput = -1003;
inline constexpr int kTlvOutOfMemory = -1004;
inline constexpr int kTlvBadSize = -1005;
inline constexpr int kTlvGraftRefused = -1006;

/// The functions that make a node give null when memory is exhausted.
TlvNode* TlvTree_New(Tag tag);
/// Appends a node with a copy of the value. With no parent the node stands alone.
TlvNode* TlvTree_AddChild(TlvNode* parent, Tag tag, const void* data, std::uint32_t size);
/// The `size` low bytes, little-endian. Null for a size above 4.
TlvNode* TlvTree_AddChildInteger(TlvNode* parent, Tag tag, std::uint32_t value, std::uint32_t size);
/// The value includes the terminating NUL.
TlvNode* TlvTree_AddChildString(TlvNode* parent, Tag tag, const char* text);
/// The node and its subtree, without its siblings.
TlvNode* TlvTree_Copy(const TlvNode* node);
/// Takes the node from its parent and frees it with its subtree.
void TlvTree_Release(TlvNode* node);

/// Makes a tree of its own the parent's last child.
int TlvTree_Graft(TlvNode* parent, TlvNode* subtree);
/// The node becomes a tree of its own, which the caller must release.
int TlvTree_RemoveChild(TlvNode* parent, TlvNode* node);

/// The number of bytes written, or an error code.
int TlvTree_Serialize(const TlvNode* node, int serializer, std::uint8_t* buffer, std::size_t size);
int TlvTree_GetSerializationSize(const TlvNode* node, int serializer);
/// Of several top-level nodes the last is the result. After a failure, or data without a node, the result is null.
int TlvTree_Unserialize(TlvNode** result, int serializer, const std::uint8_t* data, std::size_t size);

/// The node after `node` in pre-order, within the subtree of `root`.
TlvNode* TlvTree_Iterate(const TlvNode* node, const TlvNode* root);
/// The node with that tag, after `index` others with it, in pre-order from the root itself.
TlvNode* TlvTree_Find(TlvNode* tree, Tag tag, std::size_t index);

TlvNode* TlvTree_GetFirstChild(const TlvNode* node);
TlvNode* TlvTree_GetParent(const TlvNode* node);
TlvNode* TlvTree_GetNext(const TlvNode* node);
Tag TlvTree_GetTag(const TlvNode* node);
std::uint32_t TlvTree_GetLength(const TlvNode* node);
const std::uint8_t* TlvTree_GetData(const TlvNode* node);

void TlvTree_SetTag(TlvNode* node, Tag tag);
/// Null data removes the value, unless `size` is that of the value held.
int TlvTree_SetData(TlvNode* node, const void* data, std::uint32_t size);
int TlvTree_SetDataString(TlvNode* node, const char* text);
int TlvTree_SetDataInteger(TlvNode* node, std::uint32_t value, std::uint32_t size);

}  // namespace tessaro::ikor
