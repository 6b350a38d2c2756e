// Reading the web service's answers, and the two forms of result text in them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/soap/records.h"

namespace tessaro::derarevi {

struct SOAPAnswer {
  OptionalText result;
  OptionalText errorCode;  ///< If present, the service refused the request.
};

namespace SOAPParser {

using Fields = std::vector<std::string>;

/// What is empty, or cannot be read, is absent.
SOAPAnswer parseXML(ByteView body);

/// Rows between "|", fields between ",", and no quoting.
std::vector<Fields> parseOutTransactionsAndTransactionStatistics(std::string_view text);
/// The first comma-separated record. A quoted field loses its outer quotes, and keeps its doubled ones.
Fields parseOutTransaction(std::string_view text);

// These give nothing if any row is short or has a bad date.
std::optional<std::vector<SOAPTransaction>> transactionsFromSoapResponse(std::string_view text);
std::optional<std::vector<SOAPTransactionStatistics>> transactionStatisticsFromSoapResponse(std::string_view text);
std::optional<SOAPExtendedTransaction> transactionFromSoapResponse(std::string_view text);

}  // namespace SOAPParser

}  // namespace tessaro::derarevi
