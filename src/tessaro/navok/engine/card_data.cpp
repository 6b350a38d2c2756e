/*
 * Builds the card dictionary for the application from the tags of a check-card result and an
 * optional track packet. The packet's entries go in first, and its formatID decides whether the
 * tags come from the result or from the packet itself. addTags then writes over them through
 * kCardFields, and for some formats a last pass blanks the fields that hold only zeros.
 */
#include "tessaro/navok/engine/card_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tessaro/core/text.h"
#include "tessaro/navok/engine/encryption_method.h"
#include "tessaro/navok/engine/input.h"
#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/engine/tags.h"
#include "tessaro/navok/transport/conversions.h"

namespace tessaro::navok {
namespace {

using enum NamedField::Form;

// Order matters: "mac" stands twice, so DF11 replaces DF0B when both are present.
constexpr auto kCardFields = std::to_array<NamedField>({
    {"mac", "DF0B"},
    {"mac", "DF11"},
    {"maskedPAN", "C4", ascii},
    {"PAN", "5A", ascii},
    {"cardholderName", "5F20", ascii},
    {"expiryDate", "5F24"},
    {"ksn", "DF07"},
    {"encTrack1", "D0"},
    {"encTrack2", "D1"},
    {"encTrack3", "D2"},
    {"track1Length", "DF8279", decimalText},
    {"track2Length", "DF827A", decimalText},
    {"track3Length", "DF827B", decimalText},
    {"encTracks", "DF8257"},
    {"firstSubsidiaryAccountNumber", "DF00", ascii},
    {"secondSubsidiaryAccountNumber", "DF01", ascii},
    {"randomNumber", "CA"},
    {"cardDataMacAlgorithmIdAndMacDOL", "DF12"},
});

/// These formats send a field that the card lacks as zeros.
constexpr std::array<std::string_view, 5> kZeroFilledFormats{"46", "55", "60", "64", "65"};

// Decimal text stays text and not a number, which is why a track length is later compared with
// "0".
Value convert(const std::string& value, NamedField::Form form) {
  switch (form) {
    case ascii:
      return hexStringToAscii(value);
    case decimalText:
      return std::to_string(hexStringToInt(value));
    case flag:
      return leadingInteger(value) != 0;
    case hex:
      break;
  }
  return value;
}

// A value that holds no text becomes an empty string, so its tag still counts as present.
TlvDict itemsOf(const Value::Map& packet) {
  TlvDict items;
  for (const auto& [tag, value] : packet) items.set(tag, value.text().value_or(""));
  return items;
}

void addTags(const TlvDict& items, std::string_view format, Value::Map& card) {
  constexpr std::size_t kServiceCodeDigits = 3;
  // A longer value is cut, as "201F" to "201"; a shorter one stays whole.
  if (const auto code = items.find(tag::kServiceCode)) card["serviceCode"] = code->substr(0, kServiceCodeDigits);
  copyFields(items, kCardFields, card);
  // Read after the table, so this number replaces one that the table has set under the same key.
  if (const auto number = items.find(tag::kFullPan))
    card[format == "61" ? "maskedPAN" : "PAN"] = hexStringToAscii(*number);
  // Without the tag there are no bytes to read, and trackEncoding stays unset instead of falling
  // back to ASCII.
  const Bytes method = hexStringToBytes(items.find(tag::kEncryptionMethod).value_or(""));
  if (const auto bits = ByteReader(method).u16be()) {
    const bool isBcd = decodeEncryptionMethod(*bits).trackEncoding == GlobalEmvEnum::trackEncodingBcd;
    card["trackEncoding"] = isBcd ? "BCD" : "ASCII";
  }
}

void emptyZeroFilledFields(Value& card) {
  for (const int track : {1, 2, 3}) {
    if (card[fmt::format("track{}Length", track)] == "0") card.set(fmt::format("encTrack{}", track), "");
  }
  if (card["expiryDate"] == "0000") card.set("expiryDate", "");
  if (card["serviceCode"] == "000") card.set("serviceCode", "");
  // A missing PANLength is not equal to zero, so the numbers then stay.
  if (intOf(card["PANLength"]) == 0) {
    card.set("PAN", "");
    card.set("maskedPAN", "");
  }
}

}  // namespace

void copyFields(const TlvDict& items, std::span<const NamedField> fields, Value::Map& to) {
  for (const NamedField& field : fields) {
    if (const auto value = items.find(field.tag)) to[std::string(field.key)] = convert(*value, field.form);
  }
}

Value::Map decodeCardData(const TlvDict& items, const std::optional<Value::Map>& trackPacket) {
  const bool isReadable = trackPacket && !trackPacket->contains("Error");
  Value card = isReadable ? cleanedTrackData(*trackPacket) : Value::Map();
  const std::string format = card["formatID"].text().value_or("");
  if (format == "65") {
    // This format carries the tags inside its encrypted block.
    card = Value::Map{{"formatID", format}};
    // The format can be 65 only if the card came from the packet, so trackPacket holds a value
    // here.
    addTags(itemsOf(*trackPacket), format, *card.map());
  } else {
    addTags(items, format, *card.map());
  }
  if (std::ranges::count(kZeroFilledFormats, format) > 0) emptyZeroFilledFields(card);
  // Erased only now because the blanking step reads it.
  card.erase("PANLength");
  return *card.map();
}

}  // namespace tessaro::navok
