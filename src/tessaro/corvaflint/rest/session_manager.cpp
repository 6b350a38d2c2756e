/*
 * Holds the merchant's credentials and works out whether EMV and NFC may be used with the
 * connected reader. That depends on two inputs which may arrive in either order: the reader,
 * through `readerHasConnected`, and the gateway's list of approved readers, through `takeAccount`.
 * Whichever comes second completes the answer, because both paths store their input and then let
 * `updateEMVReady` compute the flags afresh from the two.
 */
#include "tessaro/corvaflint/rest/session_manager.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/corvaflint/rest/api_resource.h"
#include "tessaro/platform/http/url.h"

namespace tessaro::corvaflint {
namespace {

constexpr std::string_view kSetTokenName = "-[CFTSessionManager setApiToken:accountToken:completed:]";

/// By the entry's integer value: a fraction is cut off, and a text counts by the whole number it begins with.
bool namesReader(const Value& entry, ReaderCode reader) {
  const auto code = static_cast<std::int64_t>(reader);
  if (const auto text = entry.text()) return leadingInteger(*text) == code;
  const auto number = entry.number();
  // For a reader with code 4, the numbers 4 and 4.9 match and 5 does not. An entry that is neither
  // text nor number matches no reader.
  return number && number->rounded(0, Rounding::towardZero) == Decimal(code);
}

}  // namespace

CFTSessionManager& CFTSessionManager::sharedInstance() {
  static auto& instance = *new CFTSessionManager;
  return instance;
}

void CFTSessionManager::setApiToken(std::optional<std::string> key, std::optional<std::string> account,
                                    std::function<void(bool)> completed) {
  printLog({kSetTokenName, " Version ", kSdkVersion});
  // Both credentials must be stored before the request is built, since its path and query read
  // them back through `accountToken` and `apiToken`.
  apiKey = std::move(key);
  corvaFlintAccountToken = std::move(account);

  const std::string segment = platform::encodePathSegment(accountToken()).value_or(std::string(kNotSet));
  CFTAPIResource::processRequestWithMethod(
      platform::HttpMethod::get, fmt::format("merchant_account/{}/info?key={}", segment, percentEncode(apiToken())), {},
      [this, completed](const GatewayReply& reply) {
        takeAccount(reply.json);
        callIfGiven(completed, isEMVMerchantAccount);
      },
      [this, completed](const GatewayReply&, const Error& error) {
        // A failed request changes neither the list nor the flags, so the completion gets the
        // value that held before it.
        printLog({"__56", kSetTokenName, "_block_invoke.65", " Error:", error.description, "\nReason:(null)"});
        callIfGiven(completed, isEMVMerchantAccount);
      });
}

void CFTSessionManager::takeAccount(const Value& account) {
  emvApprovedReaders.reset();
  if (const auto* readers = account["emv_approved_readers"].list()) {
    emvApprovedReaders = *readers;
    updateEMVReady();
  }
  printLog({"__56", kSetTokenName, "_block_invoke", " is EMV ready:", yesOrNo(isEMVMerchantAccount),
            " is NFC ready: ", yesOrNo(isNFCMerchantAccount)});
}

void CFTSessionManager::readerHasConnected(ReaderCode reader) {
  currentReader = reader;
  updateEMVReady();
}

void CFTSessionManager::updateEMVReady() {
  // `none` is ruled out first, so no entry can match while no reader is connected. An absent list
  // and an empty one both give false.
  isEMVMerchantAccount = currentReader != ReaderCode::none && emvApprovedReaders &&
                         std::ranges::any_of(*emvApprovedReaders,
                                             [this](const Value& entry) { return namesReader(entry, currentReader); });
  isNFCMerchantAccount = isEMVMerchantAccount;
}

}  // namespace tessaro::corvaflint
