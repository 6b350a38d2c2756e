/*
 * Interprets what the reader reports and prepares the records built from it. One group of
 * functions works on parsed tags, to find how the holder was verified and to fill the card fields
 * of a response; another cuts whole hexadecimal frames at fixed positions, after a head of eight
 * digits. The rest builds receipts and pairs tags with descriptions from a resource. No state is
 * kept between calls, and bad input mostly shows as an empty, null or "not available" result.
 */
#include "tessaro/ulmepay/middleware/card_data.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tessaro/core/text.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/device/notification_center.h"
#include "tessaro/platform/documents/json.h"
#include "tessaro/ulmepay/middleware/conversions.h"

namespace tessaro::ulmepay {
namespace {

/// By the low six bits of the first byte of tag 9F34.
constexpr std::array<std::pair<unsigned, CvmResult>, 8> kCvmResults{{{0x02, CvmResult::pinOnline},
                                                                     {0x04, CvmResult::pinOfflineEnciphered},
                                                                     {0x01, CvmResult::pinOfflinePlain},
                                                                     {0x05, CvmResult::pinOfflineAndSignature},
                                                                     {0x1E, CvmResult::signature},
                                                                     {0x00, CvmResult::failed},
                                                                     {0x1F, CvmResult::notRequired},
                                                                     {0x03, CvmResult::plainPinAndSignature}}};

/// Numbers of one length whose first six digits lie in a range.
struct Brand {
  // Both ends of the range belong to it.
  int first;
  int last;
  std::size_t length;
  std::string_view name;
};

// No two ranges of the same length overlap, so the order of the rows does not affect the result. A
// new row should keep to this, since the first match wins.
constexpr std::array kBrands{
    Brand{400000, 499999, 13, "Visa"},
    Brand{400000, 499999, 16, "Visa"},
    Brand{510000, 559999, 16, "Master Card"},
    Brand{360000, 369999, 14, "Master Card"},
    Brand{340000, 349999, 15, "American Express"},
    Brand{370000, 379999, 15, "American Express"},
    Brand{601100, 601199, 16, "Discover"},
    Brand{644000, 659999, 16, "Discover"},
    Brand{300000, 305999, 14, "Diners"},
    Brand{380000, 389999, 14, "Diners"},
    Brand{308300, 332999, 16, "JCB"},
    Brand{352800, 358999, 16, "JCB"},
};

/// The text fields of the device information, with their sizes in bytes.
constexpr std::array<std::pair<std::string_view, std::size_t>, 5> kDeviceTexts{
    {{"vendorID", 8}, {"productID", 16}, {"serialNum", 16}, {"hwVersion", 8}, {"swVersion", 8}}};
/// The length and the status word of a reply, in digits.
constexpr std::size_t kReplyHead = 8;

/// Whether or not the debug log is on.
void logAlways(std::string line) {
  platform::NotificationCenter::defaultCenter().post(kMiddlewareLogNotification, std::move(line));
}

/// A number of 13 or 15 digits is filled up to whole bytes.
std::string_view withoutPadding(std::string_view number) {
  // The character before the last must be a digit because "F" also stands for a masked digit.
  // Sixteen characters that end in "1F" lose the "F"; a number that ends in "FF" stays whole.
  const bool isPadded =
      (number.size() == 14 || number.size() == 16) && number.ends_with('F') && isDigit(number[number.size() - 2]);
  return number.substr(0, number.size() - (isPadded ? 1 : 0));
}

}  // namespace

CvmResult getCVMResult(const Tags& tags) {
  if (tags.empty()) {
    logAlways("NO CVM AVAILABLE");
    return CvmResult::notAvailable;
  }
  const std::string_view results = fieldOf(tags, "9F34");
  // Without 9F34, tag 99 decides: if it has content the PIN was checked online, otherwise the
  // receipt needs a signature.
  if (results.empty()) return fieldOf(tags, "99").empty() ? CvmResult::signature : CvmResult::pinOnline;

  // The upper two bits are masked off before the lookup: "5E0300" begins with 0x5E, which leaves
  // 0x1E and gives `signature`.
  const unsigned method = convertHexToInt(results.substr(0, 2)) & 0x3F;
  logAlways(fmt::format("cvm binary result: {:06b}", method));
  const auto row =
      std::find_if(kCvmResults.begin(), kCvmResults.end(), [method](auto& r) { return r.first == method; });
  // A method outside the table gives `notAvailable`, which lies behind `signature` in the enum and
  // so counts among the results that need a signed receipt.
  return row == kCvmResults.end() ? CvmResult::notAvailable : row->second;
}

// Writes only the fields whose tags are there and leaves the others as they were, so it can add to
// a response that is already partly filled.
void parseCreditCardInfo(const Tags& tags, StartTransType type, TenderStationTransactionResponse& response) {
  // The padding has to go first, since the card type depends on the exact length.
  if (const std::string_view number = withoutPadding(fieldOf(tags, "DFAE5A")); !number.empty()) {
    response.cardType = getMaskedCardType(number);
    response.maskedCardNum = replaceAll(number, "F", "x");
  }
  if (const std::string_view expiry = fieldOf(tags, "5F24"); expiry.size() >= 2) {
    // The tag holds year, month and day. "251231" loses its day and becomes "2512", which a keyed
    // sale keeps; the other types get "1225", month first.
    const std::string_view yearFirst = expiry.substr(0, expiry.size() - 2);
    response.expirationDate = type == StartTransType::keyed ? std::string(yearFirst) : swapDates(yearFirst);
  }
  if (tags.contains("5F20")) response.cardHolderName = fieldOf(tags, "5F20");
}

std::string_view getMaskedCardType(std::string_view number) {
  // Needs the first six digits unmasked, as only they are compared with the ranges.
  const int prefix = leadingInt32(number.substr(0, 6));
  for (const Brand& brand : kBrands) {
    if (number.size() == brand.length && prefix >= brand.first && prefix <= brand.last) return brand.name;
  }
  // The length is tested first, so the sixth character is there when it is looked at.
  return number.size() == 20 && number[5] == '5' ? "Gift Card" : "Unknown";
}

std::string swapDates(std::string_view text) {
  // Text of fewer than two characters comes back unchanged.
  const std::size_t cut = text.size() < 2 ? 0 : text.size() - 2;
  return std::string(text.substr(cut)).append(text.substr(0, cut));
}

bool hasIssuerScripts(const TenderStationTransactionResponse& response) {
  // Missing chip data and text that is not JSON both end as an empty Value, so neither is an error
  // to the caller.
  const Value data = platform::parseJson(response.iccData.value_or("")).value_or(Value{});
  const auto has = [&data](std::string_view tag) { return !data[tag].text().value_or("").empty(); };
  // One tag with non-empty text is enough.
  return has("71") || has("72") || has("89");
}

Value parseDeviceInfo(std::string_view hex) {
  // The second byte counts the bytes behind it, so the frame has 4 digits plus two for each of
  // them: a value of 3C means 60 bytes and 124 digits in all. The first test also makes sure that
  // there is a length to read.
  if (hex.size() < kReplyHead || hex.size() != 4 + 2 * std::size_t{convertHexToInt(hex.substr(2, 2))}) return {};
  hex.remove_prefix(kReplyHead);

  Value info;
  for (const auto& [key, size] : kDeviceTexts) {
    // The frame's length can be consistent and still too short for the texts. The result is then
    // null rather than a map with some of its keys.
    if (hex.size() < 2 * size) return {};
    info.set(key, *convertHexToString(hex.substr(0, 2 * size)));
    hex.remove_prefix(2 * size);
  }
  if (hex.size() < 4) return {};
  // One byte for the state and one for the battery: "0064" gives "Initial Mode" and "100". What
  // follows stays in hexadecimal under "misc" and may be empty.
  info.set("deviceState", hex.starts_with("00") ? "Initial Mode" : "Normal  Mode");
  info.set("batteryLevel", std::to_string(convertHexToInt(hex.substr(2, 2))));
  info.set("misc", hex.substr(4));
  return info;
}

std::string parseConfigHashString(std::string_view hex) {
  // Leaves out the head and the last byte. A frame of exactly ten digits has nothing between them
  // and also gives the empty text.
  return hex.size() < kReplyHead + 2 ? "" : std::string(hex.substr(kReplyHead, hex.size() - kReplyHead - 2));
}

TenderStationReceiptInfo buildReceipt(const TenderStationTransactionResponse& response, std::string responseCode,
                                      const FormRequest& transaction, std::string dataSource) {
  const std::string_view invoice = fieldOf(transaction, "invoice");
  // A request with no invoice, or an empty one, is given the number "10000".
  return {.invoiceNum = std::string(invoice.empty() ? "10000" : invoice),
          .transResult = response.Status,
          .refNum = response.RefNum,
          .transError = response.Error,
          .authCode = response.AuthCode,
          .command = std::string(fieldOf(transaction, "command")),
          .transResponseCode = std::move(responseCode),
          .transDataSource = std::move(dataSource)};
}

std::optional<std::vector<TenderStationTagDescription>> getTagDescription() {
  const auto path = platform::findResource("EMVTagDescription.json");
  if (!path) return std::nullopt;
  const Value file = platform::parseJson(asText(platform::readFile(*path).value_or(Bytes{}))).value_or(Value{});
  std::vector<TenderStationTagDescription> descriptions;
  // A resource that cannot be read, or has no "tags" list, gives an empty list; only a resource
  // that is not found gives nothing.
  if (file["tags"].list() == nullptr) return descriptions;
  for (const Value& entry : *file["tags"].list()) {
    const auto text = [&entry](std::string_view key) { return entry[key].text().value_or(""); };
    descriptions.push_back({text("tag"), text("name"), text("description")});
  }
  return descriptions;
}

std::vector<std::string> parseTagWithDescription(const Tags& tags,
                                                 const std::vector<TenderStationTagDescription>& descriptions) {
  std::vector<std::string> lines;
  // With no descriptions there are no lines, however many tags there are. Three tags and ten
  // descriptions give thirty lines, and the details appear only in those that match.
  for (const auto& [tag, value] : tags) {
    for (const TenderStationTagDescription& entry : descriptions) {
      const std::string details = fmt::format("| Name: {}   | Description: {}", entry.name, entry.tagDescription);
      lines.push_back(
          fmt::format("Tag: {}   | Value: {}   {}\n", tag, value, equalsIgnoringCase(tag, entry.name) ? details : ""));
    }
  }
  return lines;
}

}  // namespace tessaro::ulmepay
