/*
 * Turns raw bytes from the reader into named values and result codes. Device information and KSN
 * answers share two helpers, one that cuts up the 42-byte key block and one that finds the serial
 * numbers, so a change to either shows in both answers. The status functions look a byte up in
 * fixed tables and fall back to nothing or to a general result. The functions work from their
 * arguments alone, so they keep no state and need no order of calls.
 */
#include "tessaro/navok/old_firmware/answers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "tessaro/core/checksum.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/engine/status_codes.h"
#include "tessaro/navok/transport/conversions.h"

namespace tessaro::navok::old_firmware {
namespace {

constexpr std::size_t kUidLength = 12;
constexpr std::size_t kKeyFieldsLength = 3 * kKsnLength + kUidLength;
constexpr std::size_t kFixedCsnLength = 10;

// Positions in the device information.
constexpr std::size_t kTrackCode = 1;
constexpr std::size_t kHardwareVersion = 2;
constexpr std::size_t kBootLoaderVersion = 4;
constexpr std::size_t kFirmwareVersion = 6;
constexpr std::size_t kUsb = 8;
constexpr std::size_t kCharging = 9;
constexpr std::size_t kBattery = 10;
constexpr std::size_t kFirmwareLetter = 12;
constexpr std::size_t kCapabilities = 13;
constexpr std::size_t kKeyFields = 14;
constexpr std::size_t kCsnAfterKeys = 64;
constexpr std::size_t kCsnWithoutKeys = 22;
constexpr std::uint8_t kNfcCapability = 0x10;

// Track 2 has no column because each listed code implies it; `addTrackSupport` sets it to true
// itself.
struct TrackSupport {
  std::uint8_t code;
  bool track1;
  bool track3;
};
constexpr auto kTrackSupport =
    std::to_array<TrackSupport>({{0x0C, true, false}, {0x7B, true, true}, {0x17, false, true}});

/// Statuses 5 and 6 are not in the order of their results.
constexpr auto kCheckCardResults = std::to_array<StatusCode>(
    {{0, 35}, {1, 36}, {2, 37}, {3, 38}, {4, 39}, {5, 41}, {6, 40}, {7, 42}, {8, 43}, {9, 44}});
constexpr std::array kResultsWithTracks{39, 42, 43};
constexpr auto kReadSettingResults = std::to_array<StatusCode>({{0, 188}, {1, 190}});
constexpr auto kUpdateSettingResults = std::to_array<StatusCode>({{0, 188}, {1, 190}, {2, 191}});
constexpr GlobalEmvEnum kOtherSettingResult{189};
constexpr auto kIrregularDisplayMessages = std::to_array<StatusCode>({{27, 127}, {31, 126}});

// Needs at least 42 bytes, which both callers make sure of. The PIN KSN starts at 0, the track KSN
// at 10, the EMV KSN at 20 and the uid at 30.
Value::Map keyFields(ByteView fields) {
  std::string pinKsn = toHexUpper(fields.first(kKsnLength));
  const std::string emvKsn = toHexUpper(fields.subspan(2 * kKsnLength, kKsnLength));
  // A PIN key without a key set of its own belongs to that of the EMV key.
  constexpr std::string_view kPlaceholder = "888888";
  // Six digits replace six, so the KSN keeps its 20 digits: with an EMV KSN that starts with 1234,
  // a PIN KSN of 888888... becomes 123401...
  if (pinKsn.starts_with(kPlaceholder)) pinKsn.replace(0, kPlaceholder.size(), emvKsn.substr(0, 4) + "01");
  return {{"pinKsn", pinKsn},
          {"trackKsn", toHexUpper(fields.subspan(kKsnLength, kKsnLength))},
          {"emvKsn", emvKsn},
          {"uid", toHexUpper(fields.subspan(3 * kKsnLength, kUidLength))}};
}

/// A serial number of ten bytes, and perhaps a second one behind a length byte.
struct SerialNumbers {
  ByteView fixed;
  std::optional<ByteView> variable;
  /// The position behind them; 0 if there are none.
  std::size_t end = 0;
};

SerialNumbers serialNumbersAt(ByteView payload, std::size_t position) {
  ByteReader reader(payload);
  const auto fixed = reader.skip(position) ? reader.bytes(kFixedCsnLength) : std::nullopt;
  if (!fixed) return {};
  SerialNumbers numbers;
  numbers.fixed = *fixed;
  if (const auto length = reader.u8()) numbers.variable = reader.bytes(*length);
  // The sub-version of the firmware is looked for here. From position 64 with a length byte of 5,
  // this is 64 + 10 + 1 + 5 = 80.
  numbers.end = reader.position();
  return numbers;
}

std::string firmwareVersion(ByteView payload, std::size_t subVersionPosition) {
  using Release = std::pair<int, int>;
  // Pairs compare by the first number and then by the second, so 9.0 counts as later than 8.3.
  const Release release{payload[kFirmwareVersion], payload[kFirmwareVersion + 1]};
  std::string version = fmt::format("{}.{}", release.first, release.second);
  const ByteView letter = slice(payload, kFirmwareLetter, 1).value_or(ByteView());
  if (!letter.empty()) version += (release > Release{8, 2} ? "." : "") + utf8::fromLatin1(letter);

  // The letter's two hexadecimal digits count as a decimal number here.
  const bool hasSubVersion =
      release > Release{8, 3} || (release == Release{8, 3} && leadingInteger(toHexUpper(letter)) > 5);
  // In release 8.3 a letter byte of 0x41 reads as 41, which is above 5, so the sub-version is
  // added; 0x05 reads as 5 and adds none.
  if (hasSubVersion && subVersionPosition < payload.size())
    version += fmt::format(".{:02X}", payload[subVersionPosition]);
  return version;
}

void addTrackSupport(std::uint8_t code, Value::Map& info) {
  const auto* tracks = std::ranges::find(kTrackSupport, code, &TrackSupport::code);
  // An unlisted code adds no entries at all, so a missing key means unknown rather than
  // unsupported.
  if (tracks == kTrackSupport.end()) return;
  info["isSupportedTrack1"] = tracks->track1;
  info["isSupportedTrack2"] = true;
  info["isSupportedTrack3"] = tracks->track3;
}

}  // namespace

std::string validateFormat61(std::string_view text) {
  constexpr std::string_view kDamaged = "Invalid FID 61 checksum";
  constexpr std::string_view kMark = "FF61";
  constexpr std::size_t kHeaderDigits = 8;
  constexpr std::size_t kByteDigits = 2;
  if (text.size() < kHeaderDigits + kByteDigits || !text.starts_with(kMark)) return std::string(text);

  // The length counts bytes, and each takes two digits: in "FF610002ABCD" plus a checksum, 0002
  // gives four data digits and puts the checksum at digit 12.
  const std::size_t dataDigits = kByteDigits * hexStringToInt(text.substr(kMark.size(), kHeaderDigits - kMark.size()));
  const auto checksum = slice(text, kHeaderDigits + dataDigits, kByteDigits);
  if (!checksum) return std::string(kDamaged);
  // The checksum leaves out the leading FF and itself. For the record above it covers 61 00 02 AB
  // CD.
  const Bytes covered = hexStringToBytes(text.substr(kByteDigits, text.size() - 2 * kByteDigits));
  const bool isIntact = crc8(covered) == hexStringToUnsignedChar(*checksum);
  return std::string(isIntact ? text.substr(kHeaderDigits, dataDigits) : kDamaged);
}

std::optional<Value::Map> parseDeviceInfo(ByteView payload) {
  // From here on, bytes 0 to 11 can be indexed without a check; whatever lies behind them needs
  // one of its own.
  if (payload.size() < kFirmwareLetter) return std::nullopt;
  // The key block is present only if all 42 bytes fit, which takes a payload of at least 56. Its
  // presence also decides where the serial numbers are looked for.
  const auto keys = slice(payload, kKeyFields, kKeyFieldsLength);
  Value::Map info = keys ? keyFields(*keys) : Value::Map();

  const SerialNumbers numbers = serialNumbersAt(payload, keys ? kCsnAfterKeys : kCsnWithoutKeys);
  // The variable number wins, but one with a length of zero gives way to the fixed one.
  const ByteView csn = numbers.variable && !numbers.variable->empty() ? *numbers.variable : numbers.fixed;
  if (!csn.empty()) info["csn"] = toHexUpper(csn);

  info["hardwareVersion"] = fmt::format("{}.{}", payload[kHardwareVersion], payload[kHardwareVersion + 1]);
  // The minor number is padded here, unlike in the hardware version: 1 and 5 give "1.05".
  info["bootLoaderVersion"] = fmt::format("{}.{:02}", payload[kBootLoaderVersion], payload[kBootLoaderVersion + 1]);
  info["firmwareVersion"] = firmwareVersion(payload, numbers.end);

  const bool isCharging = payload[kCharging] != 0;
  // The level comes high byte first, so 0x0F and 0xA0 make 4000.
  const std::string volts = batteryLevelOf(payload[kBattery] << 8 | payload[kBattery + 1]);
  info["isUsbConnected"] = payload[kUsb] != 0;
  info["isCharging"] = isCharging;
  info["batteryLevel"] = volts;
  // No percentage is worked out while charging; the entry is still there, as an empty string.
  info["batteryPercentage"] = isCharging ? std::string() : batteryVoltageToPercentage(volts);

  addTrackSupport(payload[kTrackCode], info);
  if (payload.size() > kCapabilities) info["isSupportedNfc"] = (payload[kCapabilities] & kNfcCapability) != 0;
  return info;
}

Value::Map parseKsns(ByteView payload) {
  if (payload.size() < kKeyFieldsLength) return {};
  Value::Map ksns = keyFields(payload);
  const SerialNumbers numbers = serialNumbersAt(payload, kKeyFieldsLength);
  ksns["csn"] = toHexUpper(numbers.variable.value_or(numbers.fixed));
  return ksns;
}

std::string applicationName(ByteView piece) {
  constexpr std::size_t kLongestName = 40;
  // A shorter piece is taken whole, as `first` must not be asked for more than there is. The name
  // then ends at the first zero byte, or at the cut if there is none.
  const ByteView field = piece.first(std::min(piece.size(), kLongestName));
  return utf8::fromLatin1(ByteView(field.begin(), std::ranges::find(field, 0)));
}

std::optional<GlobalEmvEnum> checkCardResultOf(std::uint8_t status) { return lookUp(kCheckCardResults, status); }

std::optional<GlobalEmvEnum> displayMessageOf(std::uint8_t code) {
  // Codes in these two ranges map by offset, so 2 gives the first message plus 1. The gaps at 1, 8
  // and 9 yield nothing, while 27 and 31 come from the table.
  const bool isRegular = (code >= 2 && code <= 7) || (code >= 10 && code <= 26);
  return isRegular ? GlobalEmvEnum::firstDisplayMessage + (code - 1) : lookUp(kIrregularDisplayMessages, code);
}

bool hasTrackData(GlobalEmvEnum checkCardResult) {
  // These are the results of check card statuses 4, 7 and 8.
  return std::ranges::count(kResultsWithTracks, static_cast<int>(checkCardResult)) > 0;
}

GlobalEmvEnum readSettingResultOf(std::uint8_t status) {
  return lookUp(kReadSettingResults, status).value_or(kOtherSettingResult);
}

GlobalEmvEnum updateSettingResultOf(std::uint8_t status) {
  // Status 2 has a result of its own here, 191, whereas `readSettingResultOf` turns it into the
  // general 189.
  return lookUp(kUpdateSettingResults, status).value_or(kOtherSettingResult);
}

}  // namespace tessaro::navok::old_firmware
