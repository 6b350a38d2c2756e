/*
 * Covers the TLV codec: decoding bytes into a tree of objects, encoding the tree again, describing
 * it and searching it. Decoding damaged input does not fail as a whole but returns the objects
 * read up to that point. Expected trees are written as short strings by shape(), and encoding is
 * checked against openssl as an independent reader.
 */
#include "tessaro/melvo/tlv.h"

#include "sim/kit/fixture.h"
#include "sim/melvo/codec.h"
#include "tessaro/melvo/replies.h"

namespace tessaro::melvo {
namespace {

using namespace MPITLVParser;
using sim::hex;
using ::testing::ContainsRegex;

/// The tags, with children in brackets: "E1(DF0D) 5A".
std::string shape(const TLVList& objects) {
  std::string text;
  for (const auto& object : objects) {
    text += fmt::format("{}{:02X}", text.empty() ? "" : " ", object.tagID());
    if (object.isConstructed()) text += "(" + shape(object.constructedTLVObject) + ")";
  }
  return text;
}

TEST(Tlv, DamageAndTag0FEndOnlyTheirOwnLevel) {
  // A parent's length still tells where the next object starts, so damage inside E1 does not hide
  // the 5A after it. A length byte of 80 counts as zero. The nine-byte length 01 00 .. 01 would
  // wrap to 1 in 64 bits and seem to fit the one byte left, so it must be refused by its size.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"E1 05 DF0D 02 4142  5A 01 00", "E1(DF0D) 5A"},
      {"63 03 3B0000", "63"},
      {"0F 01 00  5A 01 00", ""},
      {"5A 01 00  0F", "5A"},
      {"E1 07 50 01 41 0F 57 01 00  5A 01 00", "E1(50) 5A"},
      {"E1 05 50 01 41 57 09  5A 01 00", "E1(50) 5A"},
      {"50 80  5A 86 000000000001 00", "50 5A"},
      {"DF81828304 01 00", "DF81828304"},
      {"50 00  DF AE", "50"},
      {"50 00  5A", "50"},
      {"50 00  5A 82 00", "50"},
      {"50 00  5A 84 FFFFFFFF 00", "50"},
      {"50 00  5A 89 010000000000000001 00", "50"},
      {"50 00  DF818181818181815A 01 00", "50"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(shape(decodeWithBytes(hex(bytes))), expected) << bytes;
}

TEST(Tlv, NestingStopsAtThirtyTwoLevels) {
  Bytes bytes;
  // Builds from the inside out, each round wrapping the bytes so far in another E1. The fixed
  // depth limit keeps such input from using up the stack during recursion.
  for (int level = 0; level < 2000; ++level) bytes = sim::mpi::tlv(0xE1, bytes);
  EXPECT_EQ(std::ranges::count(shape(decodeWithBytes(bytes)), '('), 32);
}

TEST(Tlv, SizesAndTextFollowTheValue) {
  const auto objects = decodeWithBytes(sim::mpi::concat(
      {hex("9F02 06 000000001000  5F20 04 417C0A43  50 02 C3A9"), sim::mpi::tlv(0xDFAE22, Bytes(200))}));
  ASSERT_EQ(objects.size(), 4u);
  // The tag and the bytes together decide how a value is shown: an amount stays hexadecimal, a
  // name becomes text, line feed included, and 50 falls back to hexadecimal because C3A9 is not
  // ASCII.
  EXPECT_EQ(objects[0].data(), "000000001000");
  EXPECT_EQ(objects[1].data(), "A|\nC");
  EXPECT_EQ(objects[2].data(), "C3A9");
  EXPECT_EQ(std::tuple(objects[3].tLength, objects[3].lLength, objects[3].vLength), std::tuple(3u, 2u, 200u));

  const auto built = MPITLVObject::initWIthTag(0xE0, objects);
  EXPECT_EQ(built.fullLength(), encodeWithTLVObject(built).size());
  // The raw data of a parent joins the values of its children without their tags and lengths.
  EXPECT_EQ(built.rawData.size(), 6u + 4 + 2 + 200);
}

TEST(Tlv, OpensslReadsWhatIsEncodedUnknownTagsIncluded) {
  const auto script = MPITLVObject::initWIthTag(0x71, sim::mpi::tlv(0x86, Bytes(300)));
  // The sizes cover short and long length forms, and 128 is the smallest that needs the long one.
  // The total is 4 + (4 + 128) + (4 + 304) = 444, the length expected for E0.
  const TLVList children{MPITLVObject::initWIthTag(0x89, hex("3132")), MPITLVObject::initWIthTag(0x9F02, Bytes(128)),
                         script};
  const Bytes bytes = encodeWithTLVObject(MPITLVObject::initWIthTag(0xE0, children));
  const auto listing = sim::runCommand("openssl asn1parse -inform DER", asText(bytes));
  ASSERT_EQ(listing.status, 0) << listing.output;
  for (const char* line :
       {"d=0 +hl=4 l= 444 cons: priv . 0 .", "d=1 +hl=2 l= +2 prim: cont . 9 .", "d=1 +hl=4 l= 128 prim: cont . 2 .",
        "d=1 +hl=4 l= 304 cons: appl . 17 .", "d=2 +hl=4 l= 300 prim: cont . 6 ."}) {
    EXPECT_THAT(listing.output, ContainsRegex(line));
  }
}

TEST(Tlv, ObjectsDescribeThemselvesByName) {
  const auto objects = decodeWithBytes(hex("E1 06 DF0D 03 4D5049  89 01 01"));
  EXPECT_EQ(objects[0].description(), "E1 (Response_Data):\n  DF0D (Identifier) = 4D5049 (MPI)\n");
  EXPECT_EQ(objects[0].outline(),
            " [Response_Data] tLength(1),tagID(E1),vLength(6):\n"
            "   [Identifier] tLength(2),tagID(DF0D),vLength(3),data[4D5049],text[MPI]\n");
  EXPECT_EQ(objects[1].description(), "89 (UNKNOWN) = 01\n");
  EXPECT_EQ(objects[1].tag.outline(), "MPIDescription(0xFFFFFFFF)(0xFFFFFFFF)");
  // 9F18 is known but has no name of its own, so the text UNKNOWN does not prove that a tag is
  // unknown.
  EXPECT_FALSE(MPIDescription(0x9F18).isUnknown());
  EXPECT_EQ(tagNameWithTag(0x9F18), "UNKNOWN");
}

TEST(Tlv, ASearchCountsALevelBeforeWhatIsInsideIt) {
  // Each 48 holds its expected place in the search. The top level comes first with 01, then the
  // inside of the first E1 with its own 02 before the nested 03, and last E2 with 04.
  const auto objects = decodeWithBytes(hex("E1 08 E1 03 480103 480102  48 01 01  E2 03 480104  89 01 05"));
  for (std::size_t index = 0; index < 4; ++index) {
    EXPECT_EQ(MPIUtil::tlvObjectFromArray(objects, 0x48, index)->rawData[0], index + 1);
  }
  EXPECT_FALSE(MPIUtil::tlvObjectFromArray(objects, 0x48, 4));
  // The object passed in is not a candidate itself, so the E1 found is the inner one.
  EXPECT_EQ(MPIUtil::tlvObjectFromTLVObject(objects[0], 0xE1)->rawData, hex("480103"));
  EXPECT_FALSE(MPIUtil::tlvObjectFromArray(objects, 0x89));
  // An unknown tag is found under the marker and not under its own number. The result points into
  // the list, so it is valid only as long as the list is.
  EXPECT_EQ(MPIUtil::tlvObjectFromArray(objects, tag::kUnknownMarker), &objects.back());
}

}  // namespace
}  // namespace tessaro::melvo
