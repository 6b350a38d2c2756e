/*
 * Turns what the reader sends into values for the application, and a few application values into
 * the reader's bytes. Card and key data arrive as nested TLV in hexadecimal, which is opened level
 * by level before the fields are looked up by tag. The key parsers give an empty string for a
 * missing field, so callers cannot tell it from one sent empty. No function keeps state between
 * calls.
 */
#include "tessaro/navok/engine/reader_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tessaro/core/text.h"
#include "tessaro/navok/engine/status_codes.h"
#include "tessaro/navok/engine/tags.h"
#include "tessaro/navok/transport/conversions.h"
#include "tessaro/navok/transport/tlv.h"

namespace tessaro::navok {
namespace {

/// The battery's millivolts at 0 to 100 percent.
constexpr std::array<int, 101> kBatteryCurve{
    3397, 3442, 3475, 3500, 3518, 3534, 3546, 3555, 3565, 3573, 3579, 3584, 3588, 3596, 3601, 3605, 3609,
    3613, 3618, 3621, 3626, 3629, 3634, 3637, 3641, 3644, 3648, 3651, 3654, 3657, 3661, 3663, 3665, 3669,
    3672, 3675, 3678, 3681, 3684, 3688, 3692, 3695, 3698, 3702, 3706, 3710, 3714, 3717, 3721, 3726, 3730,
    3734, 3738, 3743, 3748, 3753, 3758, 3763, 3768, 3773, 3778, 3784, 3787, 3795, 3801, 3806, 3812, 3819,
    3823, 3830, 3837, 3843, 3850, 3856, 3862, 3869, 3877, 3884, 3889, 3899, 3907, 3914, 3922, 3932, 3940,
    3948, 3955, 3966, 3975, 3982, 3993, 4002, 4011, 4022, 4033, 4043, 4054, 4066, 4077, 4092, 4110};

// The reader's code is on the left, the `GlobalEmvEnum` number on the right. The numbers do not
// follow the order of the codes, and 14 to 19 have no entry, so the result cannot be computed from
// the code.
constexpr auto kTransactionResults = std::to_array<StatusCode>({{0, 72},
                                                                {1, 73},
                                                                {2, 74},
                                                                {3, 75},
                                                                {4, 76},
                                                                {5, 77},
                                                                {6, 82},
                                                                {7, 83},
                                                                {8, 84},
                                                                {9, 81},
                                                                {10, 85},
                                                                {11, 86},
                                                                {12, 87},
                                                                {13, 80},
                                                                {20, 88}});

// The transaction type is the position in this list: 0 gives 0x04 and 8 gives 0x5B. Reordering it
// would change the bytes of existing types.
constexpr std::array<std::uint8_t, 9> kTransactionTypeBytes{0x04, 0x08, 0x02, 0x06, 0x10, 0x12, 0x14, 0x5A, 0x5B};

/// The items inside a template; none if the item is something else.
TlvDict open(const TlvItem& item, tag::Tag expected) {
  // An item with another tag opens as an empty dictionary, so its fields then read as missing.
  return item.tag == expected ? convertTlvHexStringToDict(item.value) : TlvDict();
}

CAPK listedKey(const TlvDict& fields) {
  CAPK key;
  key.location = fields.find(tag::kCapkLocation).value_or("");
  key.rid = fields.find(tag::kCapkRid).value_or("");
  key.index = fields.find(tag::kCapkIndex).value_or("");
  return key;
}

}  // namespace

std::optional<GlobalEmvEnum> transactionResultOf(int readerCode) { return lookUp(kTransactionResults, readerCode); }

std::optional<std::uint8_t> transactionTypeByte(int transactionType) {
  if (transactionType < 0 || transactionType >= std::ssize(kTransactionTypeBytes)) return std::nullopt;
  return kTransactionTypeBytes[transactionType];
}

std::optional<Bytes> terminalTimeBytes(std::string_view digits) {
  constexpr std::size_t kDigits = 12;
  if (digits.size() != kDigits || !isAllDigits(digits)) return std::nullopt;
  Bytes time;
  // Each pair of digits becomes a plain binary number, so "12" is stored as 0x0C and not 0x12.
  for (std::size_t i = 0; i < kDigits; i += 2) time.push_back(leadingInt32(digits.substr(i, 2)));
  return time;
}

std::string batteryLevelOf(std::uint32_t reading) {
  // Five samples of a 12-bit converter with a 3 V reference, behind a divider of 47 to 69.
  constexpr double kVoltsPerStep = 3.0 * 69 / (5 * 4096 * 47);
  // A reading of 18600 comes out as "4.000", in volts, which is the form that
  // batteryVoltageToPercentage takes.
  return fmt::format("{:.3f}", reading * kVoltsPerStep);
}

std::string batteryVoltageToPercentage(std::string_view volts) {
  if (!isNumeric(volts)) return "0";
  const Decimal millivolts = Decimal::parseLeading(volts).value_or(Decimal()).shifted(3);
  // Only steps strictly below the voltage count: "3.500" has three below it and gives 2, "3.501"
  // has four and gives 3. A result of 100 needs more than 4110 mV. At 3397 mV or less nothing is
  // counted, and the limit of 0 keeps the result from going negative.
  const auto stepsBelow = std::ranges::count_if(kBatteryCurve, [&](int step) { return Decimal(step) < millivolts; });
  return std::to_string(std::max<std::ptrdiff_t>(stepsBelow - 1, 0));
}

Value::Map cleanedTrackData(Value::Map decodedPacket) {
  for (const char* key : {"cardHolderName", "track1length", "track2length", "track3length"}) decodedPacket.erase(key);
  if (const auto entry = decodedPacket.find("serviceCode"); entry != decodedPacket.end()) {
    const std::string code = entry->second.text().value_or("");
    // Only a code of four characters loses its last one, as "2010" becomes "201"; other lengths
    // stay as they are.
    if (code.size() == 4) entry->second = code.substr(0, 3);
  }
  return decodedPacket;
}

std::string maskedCardNumberOf(std::string_view tlv) {
  std::string number = convertTlvHexStringToDict(tlv).find(tag::kMaskedPan).value_or("");
  // An odd number of digits is filled up to whole bytes with a single F, so at most one is taken
  // off: 15 digits arrive as 16 characters.
  if (number.size() > 1 && number.back() == 'F') number.pop_back();
  return number;
}

std::vector<CAPK> parseCAPKList(std::string_view tlv) {
  const std::string list = convertTlvHexStringToDict(tlv).find(tag::kCapkList).value_or("");
  std::vector<CAPK> keys;
  // Each entry yields a key, so the result is as long as the list. An entry that is not a key
  // template gives a key with empty fields.
  for (const TlvItem& entry : convertTlvHexStringToArrayOfDict(list))
    keys.push_back(listedKey(open(entry, tag::kCapk)));
  return keys;
}

std::optional<CAPK> parseCAPKDetail(std::string_view tlv) {
  const auto entries = convertTlvHexStringToArrayOfDict(tlv);
  // Nothing is returned only when there is no entry at all; a first entry with another tag gives a
  // key with empty fields. Later entries are ignored.
  if (entries.empty()) return std::nullopt;
  const TlvDict fields = open(entries.front(), tag::kCapk);
  CAPK key = listedKey(fields);
  key.size = fields.find(tag::kCapkSize).value_or("");
  key.modulus = fields.find(tag::kCapkModulus).value_or("");
  key.exponent = fields.find(tag::kCapkExponent).value_or("");
  key.checksum = fields.find(tag::kCapkChecksum).value_or("");
  return key;
}

std::string parseCAPKLocation(std::string_view tlv) {
  return convertTlvHexStringToDict(tlv).find(tag::kCapkLocation).value_or("");
}

Value::Map parseEmvReportList(std::string_view tlv) {
  Value::Map reports;
  for (const TlvItem& entry : convertTlvHexStringToArrayOfDict(tlv)) {
    const TlvDict fields = open(entry, tag::kEmvReport);
    const auto index = fields.find(tag::kApplicationIndex);
    const auto identifier = fields.find(tag::kApplicationIdentifier);
    // An entry that lacks either field is skipped. If an index occurs twice, the later entry
    // replaces the earlier one.
    if (index && identifier) reports[*index] = *identifier;
  }
  return reports;
}

}  // namespace tessaro::navok
