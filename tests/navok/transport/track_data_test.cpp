/*
 * Builds card reader packets field by field, decodes them and compares the resulting map of named
 * fields with the expected one. samples() pairs a packet of each format covered with its card, and
 * both the field test and the truncation test run through that list. Formats 60 and 65 wrap their
 * fields in a triple DES block, so their helpers put a CRC inside the block before encrypting and
 * another around the finished packet. The remaining tests damage a packet, its key or an inner
 * length and expect either an error card or a defined fallback.
 */
#include "tessaro/navok/transport/track_data.h"

#include <fmt/format.h>

#include "sim/kit/fixture.h"
#include "sim/navok/wire.h"
#include "tessaro/core/encoding.h"

namespace tessaro::navok {
namespace {

using sim::hex;
using Card = Value::Map;

const std::string kKey = "00112233445566778899AABBCCDDEEFF";
// 26 characters, the full width of the name field. Formats 16 and 36 return just "DOE/JOHN " as
// the name and the whole text as `partialTrack`, while 02 returns all 26 as the name.
const std::string kName = "DOE/JOHN X^2512101        ";
const std::string kNameField = toHexUpper(asBytes(kName));
const std::string kKsn = "FFFF9876543210E00001";
// The first byte is the number of digits, 0x10 = 16. The first six and last four follow, so the
// decoder has to fill in six X. The clear form below pads its 16 digits with F to ten bytes.
const std::string kMasked = "10 411111 1234";
const std::string kClear = "10 4111110000001234FFFF";

/// `count` times one byte.
std::string run(std::string_view byte, std::size_t count) { return toHexUpper(Bytes(count, hex(byte)[0])); }
std::string crc(const std::string& digits) {
  return fmt::format("{}{:02X}", digits, sim::navok_wire::crc(hex(digits)));
}

/// Filled with zeros up to its CRC, and encrypted.
std::string sealed(const std::string& fields) {
  // One byte is reserved for the CRC: five bytes of fields get 7 - 5 = 2 zeros and the CRC, eight
  // in all. The block must come out even, because openssl is told not to pad.
  const Bytes plain = hex(crc(fields + run("00", 7 - hex(fields).size() % 8)));
  // The first half of the 16-byte key is repeated as the third DES key, since des-ede3 expects 24
  // bytes.
  const std::string key = kKey + kKey.substr(0, 16);
  return toHexUpper(asBytes(
      sim::runCommand("openssl enc -des-ede3-cbc -nopad -iv 0000000000000000 -K " + key, asText(plain)).output));
}

// The length counts the encrypted bytes, half the hex digits. The two flag bytes tell which fields
// the block holds. The outer CRC covers the encrypted form, so it can be checked without the key.
std::string packet60(std::string_view flags, const std::string& fields) {
  const std::string block = sealed(fields);
  return crc(fmt::format("60 00 00 {:04X} {} {}", block.size() / 2, flags, block));
}

std::string packet65(std::string_view style, const std::string& fields) {
  const std::string block = sealed(fields);
  return crc(fmt::format("65 {} 000000 {:04X} {}", style, block.size() / 2, block));
}

std::optional<Card> decode(const std::string& packet, int client = 13, std::string_view key = kKey) {
  return decodeTrackDataPacketFormat(hex(packet), ClientCode{client}, key);
}

// insert() leaves existing entries alone, so the values in `card` win over those in `more`. Format
// 16 relies on this for its own `maskedPAN`, 4111X1234.
Card merged(Card card, const Card& more) {
  card.insert(more.begin(), more.end());
  return card;
}

Card named(Card card, const std::string& name) {
  return merged(std::move(card), {{"cardholderName", name}, {"cardHolderName", name}});
}

// Both spellings of the name are expected. `track` is the number of the first length, and it moves
// on in the second assignment, after both have used it.
Card withLengths(Card card, std::initializer_list<const char*> lengths, int track = 1) {
  for (const char* length : lengths) {
    card[fmt::format("track{}length", track)] = length;
    card[fmt::format("track{}Length", track++)] = length;
  }
  return card;
}

Card failure(const char* reason) { return {{"Error", reason}}; }

struct Sample {
  std::string packet;
  Card card;
};

std::vector<Sample> samples() {
  const Card common{{"maskedPAN", "411111XXXXXX1234"}, {"expiryDate", "2512"}, {"ksn", kKsn}};
  const std::string start = kMasked + "2512" + kNameField + kKsn;
  // The same digits 0201 give the service code 201 in format 54, 020 in 46, 55 and 64, and 0201 in
  // 60. Length bytes 10 20 are shown as they stand in format 36 but as decimal 16 and 32 in 55.
  // Flags 25 00 in format 60 select expiry date, KSN and track 2; text fields left out are empty
  // and `PANLength` is -1. The fields of format 65 carry the expiry date as 1225, month first, and
  // it is returned as 2512.
  return {
      {"02 00 FF" + start + run("07", 8) + run("A1", 64) + run("A2", 24) + run("A3", 56),
       named(merged({{"formatID", "02"},
                     {"timeStamp", run("07", 8)},
                     {"encTrack1", run("A1", 64)},
                     {"encTrack2", run("A2", 24)},
                     {"encTrack3", run("A3", 56)}},
                    common),
             kName)},
      {"54 00 DA" + kMasked + "2512" + kKsn + "0201" + run("A2", 24), named(merged({{"formatID", "54"},
                                                                                    {"serviceCode", "201"},
                                                                                    {"encTrack1", ""},
                                                                                    {"encTrack2", run("A2", 24)},
                                                                                    {"encTrack3", ""}},
                                                                                   common),
                                                                            "")},
      {"16 09 4111 1234 2512" + kNameField + kKsn + run("A1", 64),
       named(
           merged(
               {{"formatID", "22"}, {"maskedPAN", "4111X1234"}, {"partialTrack", kName}, {"encTracks", run("A1", 64)}},
               common),
           "DOE/JOHN ")},
      {"36" + start + "10 20" + run("A1", 120),
       withLengths(named(merged({{"formatID", "36"}, {"partialTrack", kName}, {"encTracks", run("A1", 120)}}, common),
                         "DOE/JOHN "),
                   {"10", "20", "0"})},
      {"1C 0000" + start + "0000 4F 25" + run("00", 18),
       withLengths(named(merged({{"formatID", "1C"}, {"encTracks", ""}}, common), kName), {"4F", "25", "0"})},
      {"46" + kClear + "2512" + kKsn + "0F 00" + run("41", 40) + run("42", 108) + run("07", 8) + "0201",
       named(merged({{"formatID", "46"},
                     {"maskedPAN", "4111110000001234"},
                     {"PANLength", 16},
                     {"track1Length", "0"},
                     {"track2Length", "15"},
                     {"track3Length", "0"},
                     {"encTrack2", std::string(18, 'A')},
                     {"randomNumber", run("07", 8)},
                     {"serviceCode", "020"}},
                    common),
             "")},
      {"55" + kClear + "2512" + run("05", 16) + run("06", 16) + "10 20" + run("A2", 40) + run("A3", 104) + "0201",
       withLengths({{"formatID", "55"},
                    {"PAN", "4111110000001234"},
                    {"PANLength", 16},
                    {"expiryDate", "2512"},
                    {"encWorkingKey", run("05", 16)},
                    {"ksn", run("06", 16)},
                    {"encTrack1", ""},
                    {"encTrack2", run("A2", 40)},
                    {"encTrack3", run("A3", 104)},
                    {"serviceCode", "020"}},
                   {"0", "16", "32"})},
      {"64" + kMasked + "2512" + run("07", 8) + run("08", 8) + run("09", 4) + run("0A", 4) + "10 00" + run("A2", 24) +
           run("A3", 56) + "0201",
       withLengths({{"formatID", "64"},
                    {"maskedPAN", "411111XXXXXX1234"},
                    {"PANLength", 16},
                    {"PAN", ""},
                    {"expiryDate", "2512"},
                    {"randomNumber", run("07", 8)},
                    {"psamNo", run("08", 8)},
                    {"terminalNo", run("09", 4)},
                    {"iccNo", run("0A", 4)},
                    {"encTrack1", ""},
                    {"encTrack2", run("A2", 24)},
                    {"encTrack3", ""},
                    {"serviceCode", "020"}},
                   {"16", "0"}, 2)},
      {packet60("FF F8", "A0 10" + kMasked + "2512" + kNameField + "0201 14" + kKsn + "4F" + run("A1", 80) + "25" +
                             run("A2", 48) + "01" + run("A3", 112) + kClear + "0B 222222 3333 0A 444444 5555 02 0708"),
       withLengths(named(merged({{"formatID", "60"},
                                 {"productType", "0"},
                                 {"trackEncoding", "BCD"},
                                 {"serviceCode", "0201"},
                                 {"encTrack1", run("A1", 80)},
                                 {"encTrack2", run("A2", 48)},
                                 {"encTrack3", run("A3", 112)},
                                 {"PAN", "4111110000001234"},
                                 {"PANLength", 16},
                                 {"FSAN", "222222X3333"},
                                 {"SSAN", "4444445555"},
                                 {"randomNumber", "0708"}},
                                common),
                         kName),
                   {"79", "37", "1"})},
      {packet60("25 00", "A0 10 2512 14" + kKsn + "25" + run("A2", 40)),
       withLengths(named(merged({{"formatID", "60"},
                                 {"productType", "0"},
                                 {"trackEncoding", "ASCII"},
                                 {"maskedPAN", ""},
                                 {"PANLength", -1},
                                 {"serviceCode", ""},
                                 {"encTrack1", ""},
                                 {"encTrack2", run("A2", 40)},
                                 {"encTrack3", ""}},
                                common),
                         ""),
                   {"0", "37", "0"})},
      {crc("61 04 CB02ABCD"), withLengths(named({{"formatID", "61"},
                                                 {"finalMessage", "CB02ABCD"},
                                                 {"maskedPAN", ""},
                                                 {"expiryDate", ""},
                                                 {"ksn", ""},
                                                 {"encTracks", ""}},
                                                ""),
                                          {"0", "0", "0"})},
      {packet65("00", "0106 10 4111111234  0203 03 4111  0502 1225  080A" + kKsn + "0A02 A2A2  7701 00"),
       merged({{"formatID", "65"}, {"PAN", "411"}, {"encTrack2", "A2A2"}}, common)},
      {packet65("01", "C402 411F"), {{"formatID", "65"}, {"C4", "411F"}, {"maskedPAN", "411"}}},
  };
}

struct TrackData : testing::Test {
  sim::ConsoleCapture console;
};

TEST_F(TrackData, EachFormatGivesItsFields) {
  for (const auto& [packet, card] : samples()) EXPECT_EQ(decode(packet), card) << packet.substr(0, 8);
}

// Cuts each sample to every shorter length, from nothing up to one byte less than the whole.
// Lengths must therefore be checked before any CRC, or a cut packet would report CRCError. It also
// means that a sample must be exactly as long as its format needs: with a spare byte at its end,
// the shortened packet would still decode.
TEST_F(TrackData, EveryTruncationIsALengthError) {
  for (const auto& [packet, card] : samples()) {
    const Bytes whole = hex(packet);
    for (auto end = whole.begin(); end != whole.end(); ++end) {
      const Bytes cut(whole.begin(), end);
      EXPECT_EQ(decodeTrackDataPacketFormat(cut, ClientCode::currentFirmware, kKey),
                failure(startsWith(cut, hex("65")) ? "CardDataLengthNotMatch 1" : "CardDataLengthNotMatch 2"))
          << toHexUpper(cut);
    }
  }
}

TEST_F(TrackData, EncryptedFormatsNeedTheRightKeyAndBothCrcs) {
  const std::pair<std::string, const char*> cases[] = {{packet60("20 00", "0000 2512 00"), "CardDataLengthNotMatch 2"},
                                                       {packet65("00", "0502 1225"), "CardDataLengthNotMatch 1"}};
  for (const auto& [packet, withoutKey] : cases) {
    // The key differs in its first digit. DES ignores the lowest bit of a key byte, so a change
    // there would still decrypt correctly.
    EXPECT_EQ(decode(packet, 13, "F0112233445566778899AABBCCDDEEFF"), failure("CRCError"));
    EXPECT_EQ(decode(packet, 13, ""), failure(withoutKey));
    Bytes damaged = hex(packet);
    // The last byte is the outer CRC, so the encrypted block itself is still intact.
    damaged.back() ^= 1;
    EXPECT_EQ(decode(toHexUpper(damaged)), failure("CRCError"));
  }
  // Three failures per packet leave two lines each, in the order of the loop.
  EXPECT_THAT(console.lines(), testing::ElementsAre("DecodeCardFormatLog_60_CrcErr1", "DecodeCardFormatLog_60_Err2",
                                                    "DecodeCardFormatLog_65_CrcErr1", "DecodeCardFormatLog_65_Err2"));
  // The length field is zero here too, and the packet is decoded all the same. The CRC inside the
  // block is still correct.
  EXPECT_EQ(decode("60 02 000000 20 00" + sealed("0000 2512 00") + "00")->at("expiryDate"), "2512") << "no outer CRC";
}

TEST_F(TrackData, Format61DependsOnTheClient) {
  const std::string tlv = "C403343158 CB02ABCD CC022010";
  // 0x0D is the 13 bytes of the three items. This client has them opened, and the C4 value is
  // ASCII: 34 31 58 is 41X. For the default client, samples() expects the same kind of data back
  // unopened as `finalMessage`.
  const Card decoded = *decode(crc("61 0D" + tlv), 4);
  EXPECT_EQ(decoded.at("maskedPAN"), "41X");
  EXPECT_EQ(decoded.at("finalMessage"), "ABCD");
  EXPECT_EQ(decoded.at("serviceCode"), "201");
  // The length byte limits the message to two bytes, and the filling behind it is ignored.
  EXPECT_EQ(decode(crc("61 02 ABCD" + run("EE", 141)), 0)->at("finalMessage"), "ABCD");
  EXPECT_EQ(decode("61 02 ABCD 00"), failure("CRCError"));
}

TEST_F(TrackData, LengthsInsideAPacketAreChecked) {
  const Card rangeError = failure("CardDataLengthNotMatch 2");
  // The packet has its full size, so the error can only come from the digit count: 0x15 is 21, and
  // the ten-byte field holds 20.
  EXPECT_EQ(decode("55 15" + run("11", 192)), rangeError) << "21 digits";
  EXPECT_EQ(decode("46" + kClear + "2512" + kKsn + "27 00" + run("41", 158)), rangeError) << "track 2 beyond its field";
  EXPECT_EQ(decode("16 10 4111 1234 2512 5E" + run("41", 99)), rangeError) << "no name ahead of the separator";
  // 0x4F announces 79 for the track and the block ends right there. Both CRCs are correct, so they
  // do not hide the length error.
  EXPECT_EQ(decode(packet60("02 00", "0000 00 4F")), rangeError) << "a track that the block does not hold";
  // The fixed fields after the digit count take 115 bytes. A clear PAN needs 11 more, its count
  // and ten bytes, so it is missing at 125 and found at 126. Here a count of 21 is no error, and
  // the 20 digits of the field are returned.
  EXPECT_EQ(decode("64 15" + run("11", 125))->at("PAN"), "");
  EXPECT_EQ(decode("64 15" + run("11", 126))->at("PAN"), run("11", 10));
  // An unknown format gives no card at all, not a card with an error.
  EXPECT_EQ(decode("03 00"), std::nullopt);
}

}  // namespace
}  // namespace tessaro::navok
