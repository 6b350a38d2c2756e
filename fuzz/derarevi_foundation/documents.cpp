// The three configuration documents and the web service's answers can be parsed and queried, whatever they hold.

#include "tessaro/derarevi/model/merchant_accounts.h"
#include "tessaro/derarevi/model/p2pe_configuration.h"
#include "tessaro/derarevi/model/terminal_configuration.h"
#include "tessaro/derarevi/model/utils.h"
#include "tessaro/derarevi/soap/parser.h"

using namespace tessaro;
using namespace tessaro::derarevi;

// Tries the input as each configuration document, querying those that could be built, and then as
// a web service answer. Nothing is compared: the calls only have to return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = asText({data, size});
  if (const auto accounts = TmsMerchantAccounts::buildInstance(text)) {
    for (const auto& [method, currencies] : accounts->availableCurrencies()) {
      for (const auto& currency : currencies) {
        // Method and currency come from the document itself, so the lookup gets past its first
        // keys; the application and card number are fixed.
        accounts->findMerchantAccountByPaymentMethod(method, currency, "A0000000031010", "5413330089010434");
        // The exponent is also the document's, so both conversions meet values that no real
        // currency has.
        Utils::stringToMinorAmount(Utils::minorAmountToString(1234, currency.exponent), currency.exponent);
      }
    }
  }
  if (const auto terminal = TerminalConfiguration::buildInstance(text)) {
    terminal->getTagValueForIdentifier("A0000000031010", "0x9f33", true);
  }
  if (const auto p2pe = P2PEConfiguration::buildInstance(text)) p2pe->getPreferredFirmwareForDevice("d", "m");

  // If no result can be parsed out, the raw text takes its place, so the three readers below are
  // reached without a valid envelope.
  const std::string result = SOAPParser::parseXML({data, size}).result.value_or(std::string(text));
  SOAPParser::transactionsFromSoapResponse(result);
  SOAPParser::transactionStatisticsFromSoapResponse(result);
  SOAPParser::transactionFromSoapResponse(result);
  return 0;
}
