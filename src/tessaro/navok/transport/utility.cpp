/*
 * Turns EMV status bytes into readable lines, names the device, and wraps the stored defaults,
 * date formatting and random bytes in small helpers. Both tag decoders share one routine that
 * walks the bits and looks each set one up by position in a constant table, so the tables' layout
 * is part of the logic. The device name comes from a similar constant table, searched by hardware
 * identifier. Nothing here keeps state of its own; the defaults live in the platform's store.
 */
#include "tessaro/navok/transport/utility.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "tessaro/core/encoding.h"
#include "tessaro/navok/transport/conversions.h"
#include "tessaro/platform/crypto/digest.h"
#include "tessaro/platform/device/device.h"
#include "tessaro/platform/device/user_defaults.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::navok {
namespace {

/// From bit 8 (0x80) down to bit 1.
using BitNames = std::array<std::string_view, 8>;

// A row for each byte, first byte first. The RFU entries hold their places: names are found by
// position, so dropping one would shift those after it.
constexpr BitNames kTerminalVerificationResults[] = {
    {"Offline data authentication was not performed", "SDA failed", "ICC data missing",
     "Card appears on terminal exception file", "DDA failed", "CDA failed", "SDA Selected", "RFU"},
    {"ICC and terminal have different application versions", "Expired application", "Application not yet effective",
     "Requested service not allowed for card product", "New card", "RFU", "RFU", "RFU"},
    {"Cardholder verification was not successful", "Unrecognised CVM", "PIN Try Limit exceeded",
     "PIN entry required and PIN pad not present or not working",
     "PIN entry required, PIN pad present, but PIN was not entered", "Online PIN entered", "RFU", "RFU"},
    {"Transaction exceeds floor limit", "Lower consecutive offline limit exceeded",
     "Upper consecutive offline limit exceeded", "Transaction selected randomly for online processing",
     "Merchant forced transaction online", "RFU", "RFU", "RFU"},
    {"Default TDOL used", "Issuer authentication failed", "Script processing failed before final GENERATE AC",
     "Script processing failed after final GENERATE AC", "RFU", "RFU", "RFU", "RFU"},
};

// The second row is all RFU, yet it must stay: without it, bits set in the second byte would yield
// no line.
constexpr BitNames kTransactionStatus[] = {
    {"Offline data authentication was performed", "Cardholder verification was performed",
     "Card risk management was performed", "Issuer authentication was performed",
     "Terminal risk management was performed", "Script processing was performed", "RFU", "RFU"},
    {"RFU", "RFU", "RFU", "RFU", "RFU", "RFU", "RFU", "RFU"},
};

struct Model {
  std::string_view identifier;
  std::string_view name;
};

// Identifiers are matched whole, so a model without an entry is shown by its raw identifier.
constexpr Model kModels[] = {
    {"iPhone1,1", "iPhone 1G"},   {"iPhone1,2", "iPhone 3G"},     {"iPhone2,1", "iPhone 3GS"},
    {"iPhone3,1", "iPhone 4"},    {"iPhone3,3", "iPhone 4 CDMA"}, {"iPod1,1", "iPod Touch 1G"},
    {"iPod2,1", "iPod Touch 2G"}, {"iPod3,1", "iPod Touch 3G"},   {"iPod4,1", "iPod Touch 4G"},
    {"iPad1,1", "iPad"},          {"i386", "Simulator"},
};

// Bytes beyond the table are ignored and missing ones give no lines. For "0400" and the
// transaction status table, 0x04 equals 0x80 >> 5, which gives "Byte 1 Bit 3 Script processing was
// performed".
std::vector<std::string> describeBits(std::string_view text, std::span<const BitNames> names) {
  const Bytes bytes = hexStringToBytes(text);
  std::vector<std::string> lines;
  for (std::size_t byte = 0; byte < std::min(bytes.size(), names.size()); ++byte) {
    for (std::size_t bit = 0; bit < 8; ++bit) {
      if ((bytes[byte] & (0x80 >> bit)) == 0) continue;
      lines.push_back(fmt::format("Byte {} Bit {} {}", byte + 1, 8 - bit, names[byte][bit]));
    }
  }
  return lines;
}

}  // namespace

namespace GA_UtilityController {

void setNSUserDefaultsObject(Value object, std::string_view key) {
  platform::UserDefaults::set(key, std::move(object));
}

Value getNSUserDefaultsObject(std::string_view key) { return platform::UserDefaults::get(key); }

std::string getDateString(platform::WallTime date) { return platform::formatDate(date, "yyyy-MM-dd EEE hh:mm:ss a"); }

std::string getCurrentTimeString(std::string_view format) {
  return platform::formatDate(platform::wallTime(), format.empty() ? "mm:ss.SSS" : format);
}

// Works on a copy, so neither input changes: 0F F0 with FF gives F0 F0.
Bytes XOR(ByteView data, ByteView data2) {
  Bytes result = toBytes(data);
  for (std::size_t i = 0; i < std::min(data.size(), data2.size()); ++i) result[i] ^= data2[i];
  return result;
}

int getRandomNumberWithRange(int min, int max) {
  if (max <= min) return min;
  const Bytes random = platform::crypto::randomBytes(sizeof(std::uint32_t));
  // The width is taken in 64 bits because max - min can exceed an int, as from -2000000000 to
  // 2000000000. With min 5 and max 8, a random 10 gives 5 + 10 % 3 = 6.
  return static_cast<int>(min + *ByteReader(random).u32be() % (std::int64_t{max} - min));
}

std::string getRandomHexString(int byteCount) {
  // Two digits for each byte. Zero and negative counts are answered here, before they could be
  // used as a size.
  return byteCount < 1 ? "" : toHexUpper(platform::crypto::randomBytes(byteCount));
}

std::vector<std::string> decodeTag95(std::string_view text) { return describeBits(text, kTerminalVerificationResults); }

std::vector<std::string> decodeTag9B(std::string_view text) { return describeBits(text, kTransactionStatus); }

}  // namespace GA_UtilityController

// Before "::" the language looks up no functions, so this function's own name does not hide the
// platform namespace.
std::string GA_UIDeviceHardware::platform() { return platform::deviceInfo().machine; }

std::string GA_UIDeviceHardware::platformString() {
  const std::string identifier = platform();
  const auto* model = std::ranges::find(kModels, identifier, &Model::identifier);
  return model == std::end(kModels) ? identifier : std::string(model->name);
}

}  // namespace tessaro::navok
