/*
 * Decodes card data packets, whose first byte selects the layout, into a map of named texts. The
 * layout functions read through one Fields object, which remembers whether the packet was ever too
 * short, and finished turns that into an error entry or adds the format ID. Formats 0x60 and 0x65
 * carry an encrypted block, which is decrypted and checked by CRC before its contents are read.
 * Every layout function must therefore take its fields in packet order, including those it does
 * not report.
 */
#include "tessaro/navok/transport/track_data.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/navok/transport/checksums.h"
#include "tessaro/navok/transport/ciphers.h"
#include "tessaro/navok/transport/client_profile.h"
#include "tessaro/navok/transport/conversions.h"
#include "tessaro/navok/transport/tlv.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {
namespace {

using Card = Value::Map;

// Lengths are in bytes unless the name says digits, and a byte holds two digits: the expiry date
// has four, the number field up to twenty.
constexpr std::size_t kExpiryLength = 2;
constexpr std::size_t kServiceCodeLength = 2;
constexpr std::size_t kNameLength = 26;
constexpr std::size_t kKsnLength = 10;
constexpr std::size_t kNumberFieldLength = 10;
// Counted in digits, so readers of packed fields halve it.
constexpr std::size_t kTrailingDigits = 4;
/// Of formats 0x60 and 0x65, ahead of the encrypted block.
constexpr std::size_t kSealedHeaderLength = 7;

/// Reads fields front to back. One that is not all there comes back empty and spoils the packet, so a layout can be
/// read without a test after every field.
class Fields {
 public:
  explicit Fields(ByteView bytes) : reader_(bytes) {}

  bool isSpoilt() const { return isSpoilt_; }
  void spoil() { isSpoilt_ = true; }
  std::size_t remaining() const { return reader_.remaining(); }

  ByteView bytes(std::size_t count) { return checked(reader_.bytes(count)); }
  // Reads from a copy of the reader, so the position does not move, though a field that is too
  // short still spoils the packet.
  ByteView peek(std::size_t count) { return checked(ByteReader(reader_).bytes(count)); }
  std::size_t byte() { return checked(reader_.u8()); }
  std::size_t word() { return checked(reader_.u16be()); }
  void skip(std::size_t count) { bytes(count); }
  std::string hex(std::size_t count) { return toHexUpper(bytes(count)); }
  std::string ascii(std::size_t count) { return utf8::fromLatin1(bytes(count)); }

  // Takes digits out of a field already read. Asking for 21 of 20 digits spoils the packet and
  // gives an empty text.
  std::string cut(std::string_view digits, std::size_t first, std::size_t count) {
    if (first + count <= digits.size()) return std::string(digits.substr(first, count));
    spoil();
    return {};
  }
  ByteView cut(ByteView field, std::size_t count) { return checked(slice(field, 0, count)); }

 private:
  template <typename T>
  T checked(std::optional<T> field) {
    // The mark is never taken back. Callers go on with zero or an empty field, so a length derived
    // from a spoilt read is harmless until the final test.
    if (!field) spoil();
    return field.value_or(T{});
  }

  ByteReader reader_;
  bool isSpoilt_ = false;
};

// Bit 0 is the lowest: 0x80 has only bit 7.
constexpr bool hasBit(std::size_t flags, int bit) { return (flags >> bit & 1) != 0; }

// `length` is the count the reader sent, which need not equal the number of digits held.
struct CardNumber {
  std::string digits;
  std::size_t length = 0;
};

CardNumber readMaskedNumber(Fields& fields, std::size_t leadingBytes = 3) {
  const std::size_t length = fields.byte();
  // Read in a statement of its own, because C++ does not fix the order in which function arguments
  // are evaluated and these bytes come before the trailing ones. With three leading bytes, a
  // 16-digit number arrives as 6 and 4 digits, and the 6 between them are not sent.
  const std::string leading = fields.hex(leadingBytes);
  return {maskedMiddle(leading, fields.hex(kTrailingDigits / 2), length, 'X'), length};
}

CardNumber readClearNumber(Fields& fields) {
  const std::size_t length = fields.byte();
  // The field takes ten bytes whatever the length: for 16, the first 16 of its 20 digits are kept.
  // A length above 20 spoils the packet.
  return {fields.cut(fields.hex(kNumberFieldLength), 0, length), length};
}

void setNumber(Card& card, const std::string& key, const CardNumber& number) {
  card[key] = number.digits;
  card["PANLength"] = number.length;
}

// Applications know the name and the lengths under two spellings.
void setName(Card& card, const std::string& name) {
  card["cardholderName"] = name;
  card["cardHolderName"] = name;
}

void setTrackLength(Card& card, int track, const std::string& length) {
  card[fmt::format("track{}length", track)] = length;
  card[fmt::format("track{}Length", track)] = length;
}

void setTrack(Card& card, int track, std::string data) { card[fmt::format("encTrack{}", track)] = std::move(data); }

Card failure(std::string_view reason) { return {{"Error", reason}}; }

Card crcFailure(std::string_view logLine) {
  platform::console::write(logLine);
  return failure("CRCError");
}

/// Formats 0x02 and 0x54.
Card readFlagged(Fields& fields, bool hasServiceCode) {
  fields.skip(1);
  const std::size_t flags = fields.byte();
  // An absent field has length 0, so it takes no room in the packet and its key is still set, to
  // an empty text. Flags 0xC2, for example, announce the masked number, the expiry date and track
  // 2.
  const auto lengthIf = [flags](int bit, std::size_t length) { return hasBit(flags, bit) ? length : 0; };
  Card card;
  card["maskedPAN"] = hasBit(flags, 7) ? readMaskedNumber(fields).digits : "";
  card["expiryDate"] = fields.hex(lengthIf(6, kExpiryLength));
  setName(card, fields.ascii(lengthIf(5, kNameLength)));
  card["ksn"] = fields.hex(lengthIf(4, kKsnLength));
  if (hasServiceCode) {
    // The filler digit comes first here, so "0201" gives "201"; readLeadingServiceCode expects it
    // last.
    card["serviceCode"] = hasBit(flags, 3) ? fields.cut(fields.hex(kServiceCodeLength), 1, 3) : "";
  } else {
    card["timeStamp"] = fields.hex(lengthIf(3, 8));
  }
  setTrack(card, 1, fields.hex(lengthIf(2, 64)));
  setTrack(card, 2, fields.hex(lengthIf(1, 24)));
  setTrack(card, 3, fields.hex(lengthIf(0, 56)));
  return card;
}

/// How formats 0x16 and 0x36 begin. The name ends one character ahead of the track's separator.
Card readPartialTrack(Fields& fields, std::size_t leadingBytes) {
  Card card;
  card["maskedPAN"] = readMaskedNumber(fields, leadingBytes).digits;
  card["expiryDate"] = fields.hex(kExpiryLength);
  ByteView name = fields.bytes(kNameLength);
  card["partialTrack"] = utf8::fromLatin1(name);
  const std::size_t separator = asText(name).find('^');
  // A separator at the very front leaves no room for the character ahead of it, and separator - 1
  // would wrap around. At position 6 the name is the first 5 characters; without a separator it is
  // all 26.
  if (separator == 0) {
    fields.spoil();
  } else if (separator != std::string_view::npos) {
    name = name.first(separator - 1);
  }
  setName(card, utf8::fromLatin1(name));
  card["ksn"] = fields.hex(kKsnLength);
  return card;
}

void readHexTrackLengths(Fields& fields, Card& card) {
  // These lengths stay hexadecimal, so byte 0x25 gives "25". Other layouts give them in decimal.
  setTrackLength(card, 1, fields.hex(1));
  setTrackLength(card, 2, fields.hex(1));
  setTrackLength(card, 3, "0");
}

Card read16(Fields& fields) {
  // Two leading bytes, so four leading digits are shown and not the usual six.
  Card card = readPartialTrack(fields, 2);
  card["formatID"] = "22";  // Alone among the formats, this one is known by its decimal number.
  card["encTracks"] = fields.hex(64);
  return card;
}

Card read36(Fields& fields) {
  Card card = readPartialTrack(fields, 3);
  readHexTrackLengths(fields, card);
  card["encTracks"] = fields.hex(120);
  return card;
}

Card read1C(Fields& fields) {
  // This layout reports no track data, but the key is there for applications that expect it.
  Card card{{"encTracks", ""}};
  fields.skip(2);
  card["maskedPAN"] = readMaskedNumber(fields).digits;
  card["expiryDate"] = fields.hex(kExpiryLength);
  setName(card, fields.ascii(kNameLength));
  card["ksn"] = fields.hex(kKsnLength);
  fields.skip(2);
  readHexTrackLengths(fields, card);
  // The skipped bytes must be present all the same; a packet that ends among them is spoilt.
  fields.skip(18);
  return card;
}

// Two bytes hold three digits and a filler at the end: "2010" gives "201".
std::string readLeadingServiceCode(Fields& fields) { return fields.cut(fields.hex(kServiceCodeLength), 0, 3); }

Card read46(Fields& fields) {
  Card card{{"track1Length", "0"}};
  setName(card, "");
  setNumber(card, "maskedPAN", readClearNumber(fields));
  card["expiryDate"] = fields.hex(kExpiryLength);
  card["ksn"] = fields.hex(kKsnLength);
  // Both lengths come ahead of both track fields, so they have to be read before either track.
  const std::size_t length2 = fields.byte();
  const std::size_t length3 = fields.byte();
  const auto readTrack = [&](int track, std::size_t length, std::size_t fieldLength, std::size_t overhead) {
    card[fmt::format("track{}Length", track)] = std::to_string(length);
    const ByteView field = fields.bytes(fieldLength);
    // The field has a fixed size, and the used part is the length rounded up to even plus the
    // overhead. Track 2 of length 37 uses 38 + 2 = 40 bytes, the whole field; length 39 would need
    // 42 and spoils the packet. With length 0 the track's key is not set.
    if (length > 0) setTrack(card, track, utf8::fromLatin1(fields.cut(field, length + length % 2 + overhead)));
  };
  readTrack(2, length2, 40, 2);
  readTrack(3, length3, 108, 4);
  card["randomNumber"] = fields.hex(8);
  card["serviceCode"] = readLeadingServiceCode(fields);
  return card;
}

Card read55(Fields& fields) {
  Card card{{"encTrack1", ""}};
  setNumber(card, "PAN", readClearNumber(fields));
  card["expiryDate"] = fields.hex(kExpiryLength);
  card["encWorkingKey"] = fields.hex(16);
  // Sixteen bytes here, not the ten of kKsnLength.
  card["ksn"] = fields.hex(16);
  setTrackLength(card, 1, "0");
  setTrackLength(card, 2, std::to_string(fields.byte()));
  setTrackLength(card, 3, std::to_string(fields.byte()));
  // The whole field is reported, whatever length was given for the track.
  setTrack(card, 2, fields.hex(40));
  setTrack(card, 3, fields.hex(104));
  card["serviceCode"] = readLeadingServiceCode(fields);
  return card;
}

Card read64(Fields& fields) {
  Card card{{"encTrack1", ""}};
  const CardNumber number = readMaskedNumber(fields);
  setNumber(card, "maskedPAN", number);
  card["expiryDate"] = fields.hex(kExpiryLength);
  card["randomNumber"] = fields.hex(8);
  card["psamNo"] = fields.hex(8);
  card["terminalNo"] = fields.hex(4);
  card["iccNo"] = fields.hex(4);
  const std::size_t length2 = fields.byte();
  const std::size_t length3 = fields.byte();
  const auto readTrack = [&](int track, std::size_t length, std::size_t fieldLength) {
    setTrackLength(card, track, std::to_string(length));
    // Read even when the length is 0, because the field takes its room in the packet either way.
    const std::string field = fields.hex(fieldLength);
    setTrack(card, track, length > 0 ? field : "");
  };
  readTrack(2, length2, 24);
  readTrack(3, length3, 56);
  card["serviceCode"] = readLeadingServiceCode(fields);
  // The clear number is optional and recognised by the room left: its ten bytes must be followed
  // by at least one more. Its length is the one sent with the masked number.
  card["PAN"] = fields.remaining() > kNumberFieldLength ? fields.hex(kNumberFieldLength).substr(0, number.length) : "";
  return card;
}

/// The plain block of format 0x60.
Card readBlock60(Fields& fields, std::size_t flags1, std::size_t flags2) {
  const auto lengthIf = [flags1](int bit, std::size_t length) { return hasBit(flags1, bit) ? length : 0; };
  // These values stand when the flags leave the fields out; -1 tells a missing number from one of
  // length 0.
  Card card{{"maskedPAN", ""}, {"PANLength", -1}, {"trackEncoding", ""}};

  // The two info bytes take their room whether or not they mean anything.
  const std::size_t infoBytes = fields.word();
  const std::size_t info = hasBit(flags1, 7) ? infoBytes : 0;
  // The top three bits of the info choose the size of track 2. With info 0xA010 they are 101, so
  // the field has 48 bytes, and bit 4 makes the encoding "BCD". Info that does not count is 0,
  // which gives 40 bytes and "ASCII".
  const bool hasLongTrack2 = info >> 13 == 0b101;
  if (hasBit(flags1, 0)) card["trackEncoding"] = hasBit(info, 4) ? "BCD" : "ASCII";

  if (hasBit(flags1, 6)) setNumber(card, "maskedPAN", readMaskedNumber(fields));
  card["expiryDate"] = fields.hex(lengthIf(5, kExpiryLength));
  setName(card, fields.ascii(lengthIf(4, kNameLength)));
  card["serviceCode"] = fields.hex(lengthIf(3, kServiceCodeLength));
  // The count is in digits, and its byte is consumed even when the flag is clear, since the
  // argument is evaluated either way.
  const std::size_t ksnDigits = lengthIf(2, fields.byte());
  // Peeked because reading and moving on round differently: 20 digits take 10 bytes in both, while
  // 21 digits look at 11 bytes and move on by 10.
  card["ksn"] = toHexUpper(fields.peek((ksnDigits + 1) / 2)).substr(0, ksnDigits);
  fields.skip(ksnDigits / 2);

  const auto readTrack = [&](int track, bool isPresent, std::size_t fieldLength) {
    // Unlike the info bytes, the length byte of a track is only there when its flag is set.
    setTrackLength(card, track, std::to_string(isPresent ? fields.byte() : 0));
    setTrack(card, track, fields.hex(isPresent ? fieldLength : 0));
  };
  readTrack(1, hasBit(flags1, 1), 80);
  readTrack(2, hasBit(flags1, 0), hasLongTrack2 ? 48 : 40);
  readTrack(3, hasBit(flags2, 7), 112);

  // When both numbers are present, PANLength ends up as the length of the clear one.
  if (hasBit(flags2, 6)) setNumber(card, "PAN", readClearNumber(fields));
  if (hasBit(flags2, 5)) card["FSAN"] = readMaskedNumber(fields).digits;
  if (hasBit(flags2, 4)) card["SSAN"] = readMaskedNumber(fields).digits;
  if (hasBit(flags2, 3)) card["randomNumber"] = fields.hex(fields.byte());
  return card;
}

Card read60(Fields& fields, ByteView packet, std::string_view key) {
  constexpr std::size_t kLastProductType = 2;
  const std::size_t productType = fields.byte();
  fields.skip(1);
  const std::size_t blockLength = fields.word();
  const std::size_t flags1 = fields.byte();
  const std::size_t flags2 = fields.byte();
  // Only product type 0 has the outer CRC checked here. It covers the seven header bytes and the
  // block, and its own byte is the 1 in the sum.
  if (productType == 0) {
    const ByteView covered = fields.cut(packet, kSealedHeaderLength + blockLength + 1);
    if (!fields.isSpoilt() && !endsInCrc8(covered)) return crcFailure("DecodeCardFormatLog_60_Err2");
  }
  // Takes all that is left except the last byte, not the announced block length. The max keeps the
  // subtraction from wrapping around when nothing is left.
  const Bytes plain = decryptCardData(fields.bytes(std::max<std::size_t>(fields.remaining(), 1) - 1), key);
  // No plaintext is reported like a packet of the wrong length, not as a CRC error.
  if (plain.empty()) fields.spoil();
  if (fields.isSpoilt()) return {};
  if (!endsInCrc8(plain)) return crcFailure("DecodeCardFormatLog_60_CrcErr1");

  Fields block(plain);
  Card card = readBlock60(block, flags1, flags2);
  // The block has its own Fields, so its spoilt state must be carried over, or finished would not
  // see it.
  if (block.isSpoilt()) fields.spoil();
  card["productType"] = productType <= kLastProductType ? std::to_string(productType) : "";
  return card;
}

Card read61(Fields& fields, ByteView packet, ClientCode client) {
  constexpr std::size_t kFixedArea = 143;
  const std::size_t length = fields.byte();
  // For this client the data sits in an area of fixed size and only its first `length` bytes
  // count, so a length above 143 spoils the packet.
  const ByteView area = fields.bytes(client == kZEzarerClient ? kFixedArea : length);
  const std::string tlv = toHexUpper(fields.cut(area, length));
  fields.skip(1);
  if (fields.isSpoilt()) return {};
  // The bytes read so far end with the CRC byte just skipped; whatever follows is left out of the
  // check.
  if (!endsInCrc8(packet.first(packet.size() - fields.remaining()))) return crcFailure("DecodeCardFormatLog_CrcErr");

  Card card{{"expiryDate", ""}, {"maskedPAN", ""}, {"ksn", ""}, {"encTracks", ""}};
  setName(card, "");
  for (const int track : {1, 2, 3}) setTrackLength(card, track, "0");
  // These clients get the data undecoded, with the other entries left at their defaults.
  if (client == kZEzarerClient || client == ClientCode::currentFirmware) {
    card["finalMessage"] = tlv;
    return card;
  }
  const TlvDict items = decodeTlv(tlv);
  if (const auto finalMessage = items.find("finalMessage")) card["finalMessage"] = *finalMessage;
  // In this format the masked number is sent as characters, so its hexadecimal text is turned back
  // into them.
  card["maskedPAN"] = hexStringToAscii(items.find("maskedPAN").value_or(""));
  card["serviceCode"] = items.find("serviceCode").value_or("");
  return card;
}

/// The records of format 0x65 that go into the result as they are.
constexpr CustomTag kPlainRecords[] = {
    {"FSAN", "03"}, {"SSAN", "04"},      {"cardholderName", "06"}, {"cardHolderName", "06"}, {"serviceCode", "07"},
    {"ksn", "08"},  {"encTrack1", "09"}, {"encTrack2", "0A"},      {"encTrack3", "0B"},
};

Card readRecords65(Fields& fields, ByteView plain) {
  constexpr std::size_t kLeadingDigits = 6;
  Card card;
  for (const auto& [tag, value] : decodeTlv_FID65_ZEzarer(plain)) {
    if (tag == "01" || tag == "02") {
      // An empty number record ends the reading; what earlier records gave is kept.
      if (value.empty()) break;
      const std::size_t length = hexStringToUnsignedChar(value);
      // The length byte takes the first two characters, and the digits follow.
      const std::string digits = value.substr(2);
      if (tag == "02") {
        card["PAN"] = digits.substr(0, length);
      } else if (digits.size() < kLeadingDigits + kTrailingDigits) {
        card["maskedPAN"] = digits;
      } else {
        // The record holds the two visible groups side by side: characters 0 to 5 and 6 to 9.
        card["maskedPAN"] =
            maskedMiddle(digits.substr(0, kLeadingDigits), digits.substr(kLeadingDigits, kTrailingDigits), length, 'X');
      }
    }
    // Swaps the two halves, so "2512" becomes "1225". Fewer than four digits spoil the packet.
    if (tag == "05") card["expiryDate"] = fields.cut(value, 2, 2) + fields.cut(value, 0, 2);
    for (const CustomTag& record : kPlainRecords) {
      if (record.tag == tag) card[std::string(record.name)] = value;
    }
  }
  return card;
}

Card read65(Fields& fields, ByteView packet, std::string_view key) {
  const std::size_t style = fields.byte();
  fields.skip(3);
  const ByteView block = fields.bytes(fields.word());
  fields.skip(1);
  // Tested before the CRC, because only an unspoilt packet is sure to hold the header, the block
  // and the check byte that first() takes.
  if (fields.isSpoilt()) return {};
  if (!endsInCrc8(packet.first(kSealedHeaderLength + block.size() + 1)))
    return crcFailure("DecodeCardFormatLog_65_Err2");
  const Bytes plain = decryptCardData(block, key);
  if (plain.empty()) {
    fields.spoil();
    return {};
  }
  if (!endsInCrc8(plain)) return crcFailure("DecodeCardFormatLog_65_CrcErr1");
  // Style 0 holds records with one-byte tags. Other styles hold ordinary TLV data, whose result
  // has the raw tags beside the readable names.
  return style == 0 ? readRecords65(fields, plain) : decodeTlv(toHexUpper(plain)).toMap();
}

Card finished(Card card, const Fields& fields, ByteView packet, std::string_view rangeError) {
  // Comes first, so a spoilt packet gives only the error and none of the fields read before it. It
  // also keeps an empty packet away from first(1).
  if (fields.isSpoilt()) return failure(rangeError);
  // emplace does not replace an existing entry, so the "22" of format 0x16 stays.
  if (!card.contains("Error")) card.emplace("formatID", toHexUpper(packet.first(1)));
  return card;
}

}  // namespace

// An unknown format gives no value, whereas a damaged packet gives a map with "Error". The client
// matters only to format 0x61.
std::optional<Value::Map> decodeTrackDataPacketFormat(ByteView packet, ClientCode client,
                                                      std::string_view cardDataKey) {
  Fields fields(packet);
  // The layout function runs as the argument of this call, so the fields have been read by the
  // time finished looks at their state.
  const auto result = [&](Card card) { return finished(std::move(card), fields, packet, "CardDataLengthNotMatch 2"); };
  const std::size_t format = fields.byte();
  if (fields.isSpoilt()) return result({});
  switch (format) {
    case 0x02:
      return result(readFlagged(fields, /*hasServiceCode=*/false));
    case 0x16:
      return result(read16(fields));
    case 0x1C:
      return result(read1C(fields));
    case 0x36:
      return result(read36(fields));
    case 0x46:
      return result(read46(fields));
    case 0x54:
      return result(readFlagged(fields, /*hasServiceCode=*/true));
    case 0x55:
      return result(read55(fields));
    case 0x60:
      return result(read60(fields, packet, cardDataKey));
    case 0x61:
      return result(read61(fields, packet, client));
    case 0x64:
      return result(read64(fields));
    case 0x65:
      return decodeTrackDataPacketFormat_0x65(packet, cardDataKey);
    default:
      platform::console::write("Card format is not support, please update API.");
      return std::nullopt;
  }
}

Value::Map decodeTrackDataPacketFormat_0x65(ByteView packet, std::string_view cardDataKey) {
  Fields fields(packet);
  // A packet of another format gives a map with nothing but its format ID.
  Card card = fields.byte() == 0x65 ? read65(fields, packet, cardDataKey) : Card{};
  return finished(std::move(card), fields, packet, "CardDataLengthNotMatch 1");
}

Bytes decryptCardData(ByteView data, std::string_view cardDataKey) {
  return GA_TripleDES_SC::decrypt_CBC(data, hexStringToBytes(cardDataKey));
}

// The data must already be whole cipher blocks; playCommandWithLeadIn pads it before calling.
Bytes encryptCardData(ByteView data, std::string_view cardDataKey) {
  return GA_TripleDES_SC::encrypt_CBC(data, hexStringToBytes(cardDataKey));
}

}  // namespace tessaro::navok
