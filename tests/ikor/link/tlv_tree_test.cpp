/*
 * Checks the tag-length-value trees through the C functions and through the builder and parser
 * classes on top of them, always against exact bytes or result codes. Trees are built, serialized,
 * read back, searched, grafted and copied. The last test feeds a FrameSplitter piecemeal, because
 * it has to judge a frame's head before the rest has come.
 */
#include <gtest/gtest.h>

#include "sim/kit/oracle.h"
#include "tessaro/ikor/link/message.h"

namespace tessaro::ikor {
namespace {

using sim::hex;

TEST(TlvTree, WritesAFrameByteForByte) {
  ICTLVTreeBuilder reply(0x61020001);
  // A number five bytes wide adds no child, so the expected frame holds 0x40002120 alone.
  reply.addChildWithTag(0x40002120, hex("0700000001")).addChildWithTag(0x40002121, 1, 5);
  EXPECT_EQ(reply.serializedBuffer(),
            hex("1E000000 0001 00010000 81 01000261 00000000 82 81 20210040 05000000 0700000001 83 FF"));

  // The frame's length field 1E is 30, which leaves out the field itself and the two bytes after
  // it. TlvTree_Serialize writes just those 30 bytes, and 29 are too few.
  Bytes buffer(30);
  EXPECT_EQ(TlvTree_Serialize(reply.treeId(), 0, buffer.data(), 29), -1001);
  EXPECT_EQ(TlvTree_Serialize(reply.treeId(), 1, buffer.data(), 30), -1000);
  EXPECT_EQ(TlvTree_Serialize(reply.treeId(), 0, buffer.data(), 30), 30);
}

TEST(TlvTree, GivesATreeOnlyForWellFormedInput) {
  const struct {
    const char* bytes;
    int code;
    Tag root;
  } cases[]{
      {"0001007F 81 07000000 00000000 FF", 0, 7},
      {"00010000 81 07000000 00000000 83", 0, 7},
      {"00010000 81 07000000 00000000 81 08000000 00000000 FF", 0, 8},
      {"00010000 FF", 0, 0},
      {"01010000 FF", -1000, 0},
      {"000100", -1003, 0},
      {"00010000 81 07000000 00000000", -1003, 0},
      {"00010000 81 07000000 00000000 82 84", -1003, 0},
      {"00010000 81 07000000 F8FFFFFF 00 FF", -1003, 0},
  };
  for (const auto& [text, code, root] : cases) {
    const Bytes bytes = hex(text);
    TlvNode* tree = nullptr;
    EXPECT_EQ(TlvTree_Unserialize(&tree, 0, bytes.data(), bytes.size()), code) << text;
    EXPECT_EQ(TlvTree_GetTag(tree), root) << text;
    TlvTree_Release(tree);
  }
}

TEST(TlvTree, NodesCanBeFoundMovedAndCopied) {
  TlvNode* root = TlvTree_New(1);
  TlvNode* branch = TlvTree_AddChildString(root, 2, "ab");
  TlvNode* leaf = TlvTree_AddChildInteger(branch, 1, 258, 2);
  TlvTree_AddChild(root, 3, nullptr, 0);
  // The string's closing zero counts as part of the value.
  EXPECT_EQ(TlvTree_GetLength(branch), 3U);
  // The search includes its starting node: root is match 0 for tag 1 and leaf is match 1.
  EXPECT_EQ(TlvTree_Find(root, 1, 1), leaf);
  EXPECT_EQ(TlvTree_Find(branch, 3, 0), nullptr);
  // This would make a cycle, and the next call would give leaf a second parent.
  EXPECT_EQ(TlvTree_Graft(leaf, root), -1006);
  EXPECT_EQ(TlvTree_Graft(root, leaf), -1006);
  EXPECT_EQ(TlvTree_RemoveChild(root, leaf), -1);

  ICTLVTreeBuilder copy(9);
  EXPECT_EQ(TlvTree_Graft(copy.treeId(), TlvTree_Copy(root)), 0);
  EXPECT_EQ(TlvTree_RemoveChild(root, branch), 0);
  TlvTree_Release(root);
  // A removed branch no longer goes with its old root and needs its own release.
  TlvTree_Release(branch);
  EXPECT_EQ(copy.serializedBuffer(), hex("3D000000 0001 00010000 81 09000000 00000000 82 81 01000000 00000000 82"
                                         "81 02000000 03000000 616200 82 81 01000000 02000000 0201 83"
                                         "81 03000000 00000000 83 83 FF"));
}

TEST(TlvTree, SurvivesVeryDeepNesting) {
  constexpr int kDepth = 100'000;
  ICTLVTreeBuilder deep(0);
  TlvNode* node = deep.treeId();
  // One stack frame per level would overflow the stack at this depth, so no operation used here
  // may recurse that way.
  for (int level = 0; level < kDepth; ++level) node = TlvTree_AddChild(node, 1, nullptr, 0);
  TlvTree_Release(TlvTree_Copy(deep.treeId()));

  int depth = 0;
  Message element = ICTLVTreeParser::initWithRawData(deep.serializedBuffer())->processTLVTree();
  while ((element = element->firstField())) ++depth;
  EXPECT_EQ(depth, kDepth);
}

TEST(FrameSplitter, JudgesAHeadOnlyOnceASeventhByteHasCome) {
  // The little-endian length 65536 passes and 65537 does not; the third head has a good length but
  // 0100 where 0001 belongs.
  for (const auto& [head, isBad] :
       {std::pair{"00000100 0001", false}, {"01000100 0001", true}, {"01000000 0100", true}}) {
    FrameSplitter splitter;
    splitter.append(hex(head));
    EXPECT_FALSE(splitter.isCorrupt());
    splitter.append(hex("00"));
    EXPECT_EQ(splitter.isCorrupt(), isBad) << head;
    EXPECT_FALSE(splitter.next());
  }
}

}  // namespace
}  // namespace tessaro::ikor
