/*
 * Everything that reads ordinary tag-length-value data goes through readItems, which splits the
 * bytes into views without copying. collect turns these into hexadecimal text in a TlvDict, and
 * decodeTlv adds readable names to that dictionary. The records of card format 0x65 have a simpler
 * layout and a loop of their own. Writing goes the other way, from a TlvDict to one hexadecimal
 * string.
 */
#include "tessaro/navok/transport/tlv.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/ber.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/navok/transport/conversions.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {
namespace {

// Held in upper case; convertTagArrayToDolData raises a tag to upper case before it looks here.
constexpr std::string_view kDolTags[] = {
    "4F",   "50",   "57",   "5A",   "82",   "84",   "89",   "8A",   "8E",   "95",   "99",   "9A",   "9B",
    "9C",   "5F20", "5F24", "5F25", "5F2A", "5F30", "5F34", "9F01", "9F02", "9F03", "9F06", "9F07", "9F09",
    "9F0D", "9F0E", "9F0F", "9F10", "9F12", "9F16", "9F1A", "9F1C", "9F1E", "9F21", "9F26", "9F27", "9F33",
    "9F34", "9F35", "9F36", "9F37", "9F39", "9F40", "9F41", "9F4E", "9F53", "9F5B", "9F15"};

/// In this order, so that DF0B holds over CD.
constexpr CustomTag kCardDataTags[] = {
    {"onlineMessageKsn", "C0"},
    {"onlinePinKsn", "C1"},
    {"encOnlineMessage", "C2"},
    {"maskedPAN", "C4"},
    {"encBatchMessage", "C5"},
    {"encReversalMessage", "C6"},
    {"track2EqKsn", "C7"},
    {"encTrack2Eq", "C8"},
    {"encPAN", "C9"},
    {"encTrack2EqRandomNumber", "CA"},
    {"finalMessage", "CB"},
    {"serviceCode", "CC"},
    {"mac", "CD"},
    {"mac", "DF0B"},
    {"macKsn", "CE"},
    {"encWorkingKey", "DF8203"},
    {"accountSelected", "DF8204"},
};

// Its views point into the data given to readItems, so that data must outlive the item.
struct RawItem {
  ByteView tag;
  ByteView value;
  /// From the tag to the end of the value.
  ByteView whole;
  bool isComplete = false;
};

// Needs at least one byte left, which the loop in readItems ensures. When the low five bits of the
// first byte are all set, more bytes follow, up to one whose top bit is clear: 5A is a whole tag,
// 9F 02 takes two bytes and DF 82 03 takes three.
void skipTag(ByteReader& reader) {
  constexpr std::uint8_t kMoreBytes = 0x1F;
  if ((*reader.u8() & kMoreBytes) != kMoreBytes) return;
  while (const auto next = reader.u8()) {
    if ((*next & 0x80) == 0) return;
  }
}

std::optional<std::size_t> readLength(ByteReader& reader) {
  const auto first = reader.u8();
  if (!first) return std::nullopt;
  // Tested before 0x81, because 0x83 passes both masks and must count as the two-byte form. 82 01
  // 00 gives 256, 81 90 gives 144, and a byte that passes neither mask is the length itself.
  if ((*first & 0x82) == 0x82) return reader.u16be();
  if ((*first & 0x81) == 0x81) return reader.u8();
  return first;
}

/// Only the last item can be incomplete.
std::vector<RawItem> readItems(ByteView data) {
  std::vector<RawItem> items;
  ByteReader reader(data);
  // Stops at the end of the data or at a zero where a tag should begin, so zero padding after the
  // last item yields no items.
  while (reader.peek().value_or(0) != 0) {
    const std::size_t start = reader.position();
    const auto readSoFar = [&] { return data.subspan(start, reader.position() - start); };
    skipTag(reader);
    const ByteView tag = readSoFar();
    const auto length = readLength(reader);
    const auto value = length ? reader.bytes(*length) : std::nullopt;
    if (!value) {
      // Keeps what is left of a value that is too short, or an empty value if even the length is
      // missing. `whole` stays empty, and collect leaves such an item out.
      items.push_back({.tag = tag, .value = length ? reader.rest() : ByteView{}});
      break;
    }
    items.push_back({tag, *value, readSoFar(), true});
  }
  return items;
}

TlvDict collect(ByteView data, ByteView RawItem::*part) {
  TlvDict dict;
  for (const RawItem& item : readItems(data)) {
    if (item.isComplete) dict.set(toHexUpper(item.tag), toHexUpper(item.*part));
  }
  return dict;
}

/// Text of odd length is shifted by a leading "0", and loses the byte that this adds.
Bytes bytesOf(std::string_view text) {
  Bytes bytes = hexStringToBytes(text);
  // "123" is read as 01 23 and cut to 01. For even length the size does not change.
  bytes.resize(text.size() / 2);
  return bytes;
}

}  // namespace

TlvDict::TlvDict(std::initializer_list<TlvItem> items) {
  for (const TlvItem& item : items) set(item.tag, item.value);
}

std::optional<std::string> TlvDict::find(std::string_view tag) const {
  // A linear search, because the items are kept in order of arrival and not sorted.
  const auto found = std::ranges::find(items_, tag, &TlvItem::tag);
  if (found == items_.end()) return std::nullopt;
  return found->value;
}

bool TlvDict::contains(std::string_view tag) const {
  return std::ranges::find(items_, tag, &TlvItem::tag) != items_.end();
}

void TlvDict::set(std::string_view tag, std::string value) {
  const auto found = std::ranges::find(items_, tag, &TlvItem::tag);
  if (found == items_.end()) {
    items_.push_back({std::string(tag), std::move(value)});
  } else {
    // The item keeps its place, so a repeated tag stays where it first came.
    found->value = std::move(value);
  }
}

void TlvDict::erase(std::string_view tag) {
  std::erase_if(items_, [tag](const TlvItem& item) { return item.tag == tag; });
}

Value::Map TlvDict::toMap() const {
  Value::Map map;
  for (const auto& [tag, value] : items_) map.emplace(tag, value);
  return map;
}

TlvDict convertTlvDataToDict(ByteView data) { return collect(data, &RawItem::value); }

TlvDict convertTlvHexStringToDict(std::string_view text) { return convertTlvDataToDict(bytesOf(text)); }

std::vector<TlvItem> convertTlvHexStringToArrayOfDict(std::string_view text) {
  // Named rather than passed on as a temporary, since the items below are views into it.
  const Bytes data = bytesOf(text);
  std::vector<TlvItem> items;
  for (const RawItem& item : readItems(data)) items.push_back({toHexUpper(item.tag), toHexUpper(item.value)});
  return items;
}

std::string filterTlv(std::string_view text, const std::vector<std::string>& includeTags) {
  std::string kept;
  // Of a repeated tag only the last item is left, at the place of the first. The comparison is
  // exact, so includeTags must be in upper case.
  for (const auto& [tag, whole] : collect(bytesOf(text), &RawItem::whole)) {
    if (std::ranges::find(includeTags, tag) != includeTags.end()) kept += whole;
  }
  return kept;
}

std::string convertTlvDictToHexString(const TlvDict& items) {
  // The longest value whose length fits into two bytes, the widest form that readLength can read
  // back. A longer one discards the whole text, not just its item.
  constexpr std::size_t kLongestValue = 0xFFFF;
  std::string text;
  for (const auto& [tag, value] : items) {
    const std::size_t length = value.size() / 2;
    if (length > kLongestValue) {
      platform::console::write("GALog_TlvErr_2");
      return {};
    }
    text += tag + toHexUpper(ber::encodeLength(length)) + value;
  }
  return text;
}

TlvDict decodeTlv(std::string_view text) {
  TlvDict dict = convertTlvHexStringToDict(text);
  for (const auto& [name, tag] : kCardDataTags) {
    // find returns a copy, so adding names to the dictionary below cannot disturb it.
    auto value = dict.find(tag);
    if (!value) continue;
    // Both are digits, filled up to whole bytes.
    if (name == "maskedPAN" && value->ends_with('F')) value->pop_back();
    // Three digits fill two bytes with one digit to spare: "201F" becomes "201".
    if (name == "serviceCode" && value->size() == 4) value->pop_back();
    dict.set(name, std::move(*value));
  }
  // C3 is the key serial number of whichever encrypted message it comes with.
  if (const auto ksn = dict.find("C3")) {
    if (dict.contains("C5")) dict.set("batchKsn", *ksn);
    if (dict.contains("C6")) dict.set("reversalKsn", *ksn);
    // Without either message the number belongs to nothing, and even the raw tag is removed.
    if (!dict.contains("C5") && !dict.contains("C6")) dict.erase("C3");
  }
  return dict;
}

TlvDict decodeTlv_FID65_ZEzarer(ByteView data) {
  TlvDict records;
  ByteReader reader(data);
  // A single byte left at the end cannot hold both tag and length and is ignored.
  while (reader.remaining() >= 2) {
    const ByteView tag = *reader.bytes(1);
    const std::size_t length = *reader.u8();
    const auto value = reader.bytes(length);
    if (!value) {
      // Records read before the broken one are kept.
      platform::console::write(fmt::format("GALog_65_1: {}_{}", reader.position(), length));
      break;
    }
    records.set(toHexUpper(tag), toHexUpper(*value));
  }
  return records;
}

// Tags are joined as they were given: "9f02" and "DF01" make "9f02DF01", and with validation on,
// only "DF01" is listed as invalid. Without validation that list is empty.
DolData convertTagArrayToDolData(const std::vector<std::string>& tags, bool isRequireTagValidation) {
  std::vector<std::string> invalid;
  for (const std::string& tag : tags) {
    if (isRequireTagValidation && std::ranges::count(kDolTags, toUpper(tag)) == 0) invalid.push_back(tag);
  }
  return {.dolString = join(tags, ""), .invalidTag = join(invalid, ",")};
}

}  // namespace tessaro::navok
