/*
 * Builds the frames that are sent to the reader and cuts the bytes it sends back into frames. A
 * builder starts a payload with a command byte, adds plain fields or tag-length-value items, and
 * has buildLRCCmd put the length before it and the check byte after it. A sale is opened by
 * buildStartTransCmd from the form and the settings, and closed by finishTransaction, which turns
 * the gateway's response into a response code or issuer data for the card. Some small builders
 * return bare items without a frame. Only ReplySplitter keeps state between calls.
 */
#include "tessaro/ulmepay/middleware/commands.h"

#include <fmt/format.h>

#include <array>

#include "tessaro/core/ber.h"
#include "tessaro/core/checksum.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/documents/json.h"
#include "tessaro/platform/time/date.h"
#include "tessaro/ulmepay/middleware/conversions.h"

namespace tessaro::ulmepay {
namespace {

using Settings = TenderStationMiddlewareSettings;

// The first byte of a payload. The three finish commands differ by how the card was read, and
// buildFinishTransCmd picks among them.
enum class Command : std::uint8_t {
  reset = 0x64,
  cancel = 0x65,
  display = 0x67,
  start = 0x6A,
  finishChip = 0x6B,
  finishSwipe = 0x6C,
  finishContactless = 0x70,
  fileHash = 0x84,
  selectFile = 0xA1,
  readFile = 0xA2,
  writeFile = 0xA3,
  closeFile = 0xA4,
  verifyFile = 0xA5,
  deviceInfo = 0xF2,
  keySerialNumber = 0xF6,
  setClock = 0xFA,
};

// The tags down to 9F21 are standard EMV ones. Those that begin with DFBE are options of the start
// command: most carry one byte that is 0 or 1, but the image option carries a file name and the
// quick-chip option is sent as 3.
constexpr ber::Tag kResponseCode = 0x8A;
constexpr ber::Tag kDate = 0x9A;
constexpr ber::Tag kTransactionType = 0x9C;
constexpr ber::Tag kAmount = 0x9F02;
constexpr ber::Tag kCashback = 0x9F03;
constexpr ber::Tag kTime = 0x9F21;
constexpr ber::Tag kKeyedEntryOption = 0xDFBE13;
constexpr ber::Tag kQuickChipOption = 0xDFBE16;
constexpr ber::Tag kStartImage = 0xDFBE1C;
constexpr ber::Tag kChipOption = 0xDFBE26;
constexpr ber::Tag kContactlessOption = 0xDFBE27;
constexpr ber::Tag kTipOption = 0xDFBE2B;
constexpr ber::Tag kDebitOption = 0xDFBE2C;
constexpr ber::Tag kCashbackOption = 0xDFBE2D;

constexpr std::size_t kLengthSize = 2;
constexpr std::size_t kAmountDigits = 12;
// The largest value whose size still fits the one length byte that item() writes.
constexpr std::size_t kLongestItem = 255;
constexpr std::uint8_t kDisplayImage = 0x04;
/// The response code for a decline that is not the issuer's.
constexpr std::string_view kCannotComplete = "55";

ByteWriter payload(Command command) { return ByteWriter{}.u8(static_cast<std::uint8_t>(command)); }

Bytes frame(const ByteWriter& payload) { return buildLRCCmd(payload.view()); }

/// The length is one byte, with no long form.
Bytes item(ber::Tag tag, ByteView value) {
  // The value must stay within 255 bytes, which buildFinishIccTransCmd checks before it calls. The
  // amount 12.34 becomes 9F02, then 06, then 000000001234.
  return ByteWriter{}.bytes(ber::encodeTag(tag)).bigEndian(value.size(), 1).bytes(value).take();
}

Bytes hexItem(ber::Tag tag, std::string_view hex) { return item(tag, convertHexStringToByteData(hex)); }

Bytes byteItem(ber::Tag tag, std::uint8_t value) { return item(tag, Bytes{value}); }

// Expects the command in lower case. Cashback takes precedence over the command, and any command
// other than the two named here, even an empty one, counts as a refund. The caller passes whether
// the cashback field has text, so "0.00" selects the cashback type too.
std::uint8_t transactionType(std::string_view command, bool hasCashback) {
  constexpr std::uint8_t kPurchase = 0x00;
  constexpr std::uint8_t kPurchaseWithCashback = 0x09;
  constexpr std::uint8_t kRefund = 0x20;
  if (hasCashback) return kPurchaseWithCashback;
  return command == "cc:sale" || command == "cc:authonly" ? kPurchase : kRefund;
}

// The enabled methods spell the picture's name in the fixed order c, m, s: contactless and chip
// without the stripe give 02-cs.bmp. With none or all of them enabled the command decides instead,
// so cc:authonly gives 02a.bmp, cc:credit gives 02c.bmp and cc:sale gives 02b.bmp. The name ends
// with a NUL inside the item.
Bytes buildStartTranImgData(std::string_view command, bool magstripe, bool contactless, bool chip) {
  const std::string methods = fmt::format("{}{}{}", contactless ? "c" : "", magstripe ? "m" : "", chip ? "s" : "");
  std::string variant = "-" + methods;
  if (methods.empty() || methods == "cms") {
    variant = contains(command, "cc:auth") ? "a" : contains(command, "cc:credit") ? "c" : "b";
  }
  return item(kStartImage, ByteWriter{}.text("02").text(variant).text(".bmp").u8(0).view());
}

void logStartOptions(const Settings& settings) {
  const auto word = [](bool isOn) { return isOn ? "enable" : "disable"; };
  debugLog(fmt::format("\n EMV is {}\n", word(settings.isEMVEnable)));
  debugLog(fmt::format("Contactless is {}\n", word(settings.isContactlessEnable)));
  debugLog(fmt::format("Quick Chip is {}\n", word(settings.isQuickChipSupported)));
  debugLog(fmt::format("Cashback is {}\n", word(settings.isCashbackEnable)));
}

// Keyed entry shares the swipe command, and both contactless kinds share one, so the type must be
// the one recorded when the card was read.
Bytes buildFinishTransCmd(ByteView items, StartTransType type) {
  switch (type) {
    case StartTransType::swipe:
    case StartTransType::keyed:
      debugLog("Building Swipe Transaction Command");
      return frame(payload(Command::finishSwipe).bytes(items));
    case StartTransType::contactlessStripe:
    case StartTransType::contactlessChip:
      debugLog("Building NFC Transaction Command");
      return frame(payload(Command::finishContactless).bytes(items));
    case StartTransType::chip:
      debugLog("Building EMV Transaction Command");
      return frame(payload(Command::finishChip).bytes(items));
  }
  debugLog("other transaction type");
  return buildLRCCmd(items);
}

// The code travels as ASCII characters, not as a number: "55" becomes 8A 02 35 35.
Bytes finishWith(std::string_view responseCode, StartTransType type) {
  return buildFinishTransCmd(item(kResponseCode, asBytes(responseCode)), type);
}

// Expects a map from tag names to hexadecimal text. A tag that is null or empty is left out, and
// the others go to the card in the order of this list.
Bytes buildFinishIccTransCmd(const Value& issuerData, StartTransType type) {
  Bytes items;
  for (const std::string_view tag : {"91", "8A", "71", "72"}) {
    const auto hex = issuerData[tag].text();
    if (issuerData[tag].isNull() || hex == "") continue;
    // A value that is not text, or is longer than 510 digits, cannot be sent as an item. The whole
    // command then becomes a decline, so that the card never gets only part of the issuer's data.
    if (!hex || hex->size() > 2 * kLongestItem) return finishWith(kCannotComplete, type);
    append(items, hexItem(convertHexToInt(tag), *hex));
  }
  return buildFinishTransCmd(items, type);
}

}  // namespace

std::uint8_t buildLRC(ByteView payload) { return xorCheckByte(payload); }

// The length counts the payload and the check byte but not itself, and the check byte covers the
// payload alone. The one-byte reset payload 64 gives 00 02 64 64.
Bytes buildLRCCmd(ByteView payload) {
  return ByteWriter{}.bigEndian(payload.size() + 1, kLengthSize).bytes(payload).u8(buildLRC(payload)).take();
}

// The frames already handed out are dropped here and not in next(), which only moves start_.
// Several frames from one read therefore cost a single shift of the buffer.
void ReplySplitter::append(ByteView bytes) {
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start_));
  start_ = 0;
  tessaro::append(pending_, bytes);
}

// One read may bring several frames, so call this until it returns nothing. With 00 02 64 pending
// the frame needs four bytes, so start_ stays where it is and the same bytes are tried again after
// the next append().
std::optional<Bytes> ReplySplitter::next() {
  const auto length = ByteReader(ByteView(pending_).subspan(start_)).u16be();
  const auto whole = length ? slice(pending_, start_, kLengthSize + *length) : std::nullopt;
  if (!whole) return std::nullopt;
  start_ += whole->size();
  return toBytes(*whole);
}

// For example, 00026464 has eight digits, which is twice the two length bytes plus the two that
// the length announces. Digits beyond the first frame make the answer false.
bool isReadCompleted(std::string_view hex) {
  return hex.size() >= 2 * kLengthSize &&
         hex.size() == 2 * (kLengthSize + convertHexToInt(hex.substr(0, 2 * kLengthSize)));
}

// Ten digits are five bytes: the length, the status word and the check byte. From 0003900090 this
// takes 9000.
std::string parseRespondData(std::string_view hex) { return hex.size() == 10 ? std::string(hex.substr(4, 4)) : ""; }

Bytes buildSelectFileCmd(std::string_view fileName, bool forReading) {
  return frame(payload(Command::selectFile).u8(forReading ? 0 : 1).text(fileName).u8(0));
}

// The reader takes the count as packed decimal digits.
Bytes buildReadFileCmd(std::int32_t count) {
  // The digits of the decimal number are read as if they were hexadecimal, so 1024 is sent as the
  // bytes 10 24.
  return frame(payload(Command::readFile).u16be(0).bytes(convertHexStringToByteData(std::to_string(count))));
}

Bytes buildWriteFileCmd(ByteView data, std::int32_t offset) {
  // The field's width depends on the offset: 1 to 255 take one byte, while 0 and anything from 256
  // up take two.
  const std::string field = offset >= 1 && offset <= 255 ? convertDecimalToHex(offset) : calculateOffsetCount(offset);
  return frame(payload(Command::writeFile).bytes(convertHexStringToByteData(field)).bytes(data));
}

Bytes buildCloseCommunicationCmd() { return frame(payload(Command::closeFile).u8(0)); }

Bytes buildVerifyBinaryCmd() { return frame(payload(Command::verifyFile)); }

Bytes buildResetDeviceCmd() { return frame(payload(Command::reset)); }

Bytes buildCancelTransCmd() { return frame(payload(Command::cancel)); }

// One NUL is part of the name, and one ends it.
Bytes displayImgCmd(std::string_view imageName) {
  return frame(payload(Command::display).u8(kDisplayImage).text(imageName).fill(0, 2));
}

Bytes getFileHashCmd(std::string_view fileName) { return frame(payload(Command::fileHash).text(fileName).u8(0)); }

Bytes getDeviceInfoCmd() { return frame(payload(Command::deviceInfo)); }

Bytes buildGetDukptKsnCmd(std::string_view keySlot) {
  return frame(payload(Command::keySerialNumber).bytes(convertHexStringToByteData(keySlot)));
}

Bytes setDeviceRTC(platform::WallTime time) {
  // The clock is set with fourteen characters of text, unlike the start command, whose date and
  // time are packed two digits to a byte.
  return frame(payload(Command::setClock).text(platform::formatDate(time, "yyyyMMddHHmmss")));
}

// Only the tag and its length of one; the value byte is not included.
Bytes buildTransactinType() { return {kTransactionType, 1}; }

Bytes buildTipCmdD(bool isTipEnable) { return byteItem(kTipOption, isTipEnable); }

// The length 02 is fixed in the text, so the code must be four digits. In the same way the
// terminal id below must be sixteen.
Bytes getCurrencyCode(std::string_view hex) { return convertHexStringToByteData(fmt::format("5F2A02{}", hex)); }

Bytes getAppTerminalId(std::string_view hex) { return convertHexStringToByteData(fmt::format("9F1C08{}", hex)); }

// The byte is the reverse of the argument: true writes 0 and false writes 1.
Bytes isEnableCTLTagData(bool isEnabled) { return byteItem(0xDFBE38, !isEnabled); }

std::optional<Bytes> buildStartTransCmd(const FormRequest& request, bool changeInterfaceRequire,
                                        const Settings& settings, platform::WallTime time) {
  const std::string_view amountText = fieldOf(request, "amount");
  const std::string_view cashbackText = fieldOf(request, "cashback");
  // The sign is looked for in the raw text, because the conversions further down have no form for
  // a negative amount.
  if (amountText.empty() || contains(amountText, "-") || contains(cashbackText, "-")) return std::nullopt;
  debugLog(fmt::format("Total Charge Amount: {}\n", amountText));
  if (!cashbackText.empty()) debugLog(fmt::format("Total Cashback Amount: {}\n", cashbackText));

  TenderStationCurrencyAmount amount(stripOutAmntSign(amountText));
  TenderStationCurrencyAmount cashback(stripOutAmntSign(cashbackText));
  // The amount sent includes the cashback, which then also goes out as an item of its own. With
  // "$1,020.50" and "5.00" the total is 1025.50, sent as 000000102550.
  const std::string total = convertAmntToHex(amount.add(cashback).toString());
  // convertAmntToHex pads to twelve digits, so a total that passes has exactly twelve and fills
  // six bytes.
  if (total.size() > kAmountDigits) return std::nullopt;

  const std::string command = toLower(fieldOf(request, "command"));
  // Decides both the picture and the contactless option, so the two agree when a sale is restarted
  // without contactless.
  const bool contactless = settings.isContactlessEnable && !changeInterfaceRequire;
  ByteWriter start = payload(Command::start);
  start.bytes(byteItem(kTransactionType, transactionType(command, !cashbackText.empty())));
  start.bytes(hexItem(kAmount, total));
  if (!cashbackText.empty()) start.bytes(hexItem(kCashback, convertAmntToHex(cashback.toString())));
  start.bytes(hexItem(kDate, platform::formatDate(time, "yyMMdd")));
  start.bytes(hexItem(kTime, platform::formatDate(time, "HHmmss")));
  start.bytes(buildStartTranImgData(command, settings.isMSREnable, contactless, settings.isEMVEnable));
  start.bytes(byteItem(kChipOption, settings.isEMVSupported && settings.isEMVEnable));
  start.bytes(byteItem(kContactlessOption, contactless));
  start.bytes(byteItem(kDebitOption, settings.isDebitEnable));
  start.bytes(byteItem(kKeyedEntryOption, settings.isManuallyKeyEnable));
  start.bytes(byteItem(kCashbackOption, settings.isCashbackEnable));
  if (settings.isQuickChipSupported) start.bytes(byteItem(kQuickChipOption, 0x03));
  logStartOptions(settings);
  return frame(start);
}

std::string_view startPrompt(const Settings& settings) {
  if (settings.isContactlessEnable) return settings.isEMVEnable ? "Swipe, Dip Or Tap" : "Swipe or Tap";
  return settings.isEMVEnable ? "Swipe or Insert" : "Please Swipe";
}

// The tests run from the strongest reason to the weakest. A missing response, or an error about a
// reversal or about reaching the gateway, settles the code before any chip data is looked at.
// Without chip data the status text supplies the code.
FinishCommand finishTransaction(const std::optional<TenderStationTransactionResponse>& response, StartTransType type) {
  if (!response) return {finishWith(kCannotComplete, type)};
  const std::string error = toLower(response->Error.value_or(""));
  if (contains(error, "reversed")) return {finishWith(kCannotComplete, type), true};
  if (contains(error, "to gateway")) return {finishWith("Z3", type)};
  if (response->iccData.value_or("").empty()) return {buildTag8AData(response->Status.value_or(""), type)};

  // Text that is not JSON becomes an empty map and so ends in the case below for a missing 8A.
  // JSON of another kind, such as a list, is declined at once.
  const Value issuerData = platform::parseJson(*response->iccData).value_or(Value::Map{});
  if (issuerData.map() == nullptr) return {finishWith(kCannotComplete, type)};
  // Without the issuer's code the card is told to decline. If the gateway did approve, the caller
  // must release that approval, which the second member signals.
  if (issuerData["8A"].isNull() || issuerData["8A"].text() == "") {
    return {finishWith(kCannotComplete, type), isApproved(response)};
  }
  return {buildFinishIccTransCmd(issuerData, type)};
}

// The first word found wins, in the order of the list: "Declined, call issuer" gives 05 and not
// 01.
Bytes buildTag8AData(std::string_view status, StartTransType type) {
  constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kCodes{
      {{"decline", "05"}, {"approve", "00"}, {"call", "01"}, {"voice", "01"}, {"timeout", "91"}, {"offline", "Z3"}}};
  for (const auto& [word, code] : kCodes) {
    if (contains(toLower(status), word)) return finishWith(code, type);
  }
  // An empty or unknown status counts as a decline.
  return finishWith("05", type);
}

bool isApproved(const std::optional<TenderStationTransactionResponse>& response) {
  return response && contains(toLower(response->Status.value_or("")), "approv");
}

}  // namespace tessaro::ulmepay
