// What the reader says about a card and about itself, and the records that go with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/value.h"
#include "tessaro/ulmepay/middleware/tlv_parser.h"

namespace tessaro::ulmepay {

/// How the holder was verified. From `signature` on, the receipt must be signed.
enum class CvmResult {
  pinOnline = 0,
  pinOfflineEnciphered = 1,
  pinOfflinePlain = 2,
  pinOfflineAndSignature = 3,
  signature = 4,
  failed = 5,
  notRequired = 6,
  notAvailable = 7,
  plainPinAndSignature = 8,
};
CvmResult getCVMResult(const Tags& tags);

/// Adds the card's type, masked number, expiry date and holder to the response.
void parseCreditCardInfo(const Tags& tags, StartTransType type, TenderStationTransactionResponse& response);
std::string_view getMaskedCardType(std::string_view number);
/// Moves the last two characters to the front.
std::string swapDates(std::string_view text);
bool hasIssuerScripts(const TenderStationTransactionResponse& response);

/// Both take a whole frame in hexadecimal. The first gives a map of texts, or null for a malformed reply.
Value parseDeviceInfo(std::string_view hex);
std::string parseConfigHashString(std::string_view hex);

struct TenderStationReceiptInfo {
  std::string invoiceNum;
  std::optional<std::string> transResult;
  std::optional<std::string> refNum;
  std::optional<std::string> transError;
  std::optional<std::string> authCode;
  std::string command;
  std::string transResponseCode;
  std::string transDataSource;
  std::string cardType = "N/A";

  // For the application to fill.
  std::optional<std::string> transAID;
  std::optional<std::string> transAIDName;
  std::int32_t transCounter = 0;
  std::optional<std::string> appCryptogram;
  std::optional<std::string> terminalSerialNum;
  std::optional<std::string> maskedCardNum;
  std::optional<std::string> cardHolderName;
  std::optional<std::string> amount;
  std::optional<std::string> tipAmount;
  std::optional<std::string> taxAmount;
  std::optional<std::string> discountAmount;
  std::int32_t cvmResults = 0;
  std::vector<std::string> declinedArrayTags;
};
TenderStationReceiptInfo buildReceipt(const TenderStationTransactionResponse& response, std::string responseCode,
                                      const FormRequest& transaction, std::string dataSource);

struct TenderStationTagDescription {
  std::string tag;
  std::string name;
  std::string tagDescription;
};
/// From the resource "EMVTagDescription.json"; nothing if the application has none.
std::optional<std::vector<TenderStationTagDescription>> getTagDescription();
/// A line for each pair of a tag and a description. The lines hold card data, so none is logged.
std::vector<std::string> parseTagWithDescription(const Tags& tags,
                                                 const std::vector<TenderStationTagDescription>& descriptions);

}  // namespace tessaro::ulmepay
