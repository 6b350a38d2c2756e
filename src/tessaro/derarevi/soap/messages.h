// The web service's request envelopes. Dates are in its own form.
#pragma once

#include <string>
#include <string_view>

namespace tessaro::derarevi::SOAPMessages {

std::string getLogonMessageWithVovezaUsername(std::string_view username, std::string_view password);
std::string getIsLoggedOnMessage();
std::string getGetTransactionsMessageWithFromDate(std::string_view fromDate, std::string_view toDate);
std::string getGetTransactionStatisticsMessageWithFromDate(std::string_view fromDate, std::string_view toDate);
std::string getGetTransactionMessageWithDate(std::string_view date, std::string_view guid);

}  // namespace tessaro::derarevi::SOAPMessages
