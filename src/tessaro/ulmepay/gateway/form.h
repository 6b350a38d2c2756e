// Requests and replies of the gateway's form interface, as pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/ulmepay/gateway/settings.h"
#include "tessaro/ulmepay/gateway/transaction_response.h"

namespace tessaro::ulmepay {

/// Form fields by their names without the prefix "UM": "command", "amount", "refNum", "iccdata" and so on.
using FormRequest = std::map<std::string, std::string, std::less<>>;

/// The words "to gateway" make the reader's finish command say "unable to go online".
inline constexpr std::string_view kUnableToConnect = "Unable to connect to gateway.";

/// The entry's value, or the empty text.
std::string_view fieldOf(const FormRequest& request, std::string_view key);

/// Whether the gateway expects a key's value as it is written, rather than percent-encoded.
using IsSentAsWritten = bool (*)(std::string_view key);
std::string formBody(const FormRequest& request, IsSentAsWritten isSentAsWritten);

/// The request with its credentials and card data masked, for the log.
FormRequest masked(FormRequest request);

/// The entry mode that a sale adds to its body, if any. It notes in `state` how this sale was sent.
std::optional<std::string> takeEntryMode(const FormRequest& request, bool isTipAdjustEnable,
                                         TenderStationFallBackSingleton& state);

/// The response of a request that the gateway did not answer.
TenderStationTransactionResponse unansweredResponse(std::string_view error);
TenderStationTransactionResponse readFormReply(std::string_view reply);

}  // namespace tessaro::ulmepay
