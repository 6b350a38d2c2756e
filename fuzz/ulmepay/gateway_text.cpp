// Everything in the gateway client that reads text from the gateway or from a card.
#include "tessaro/ulmepay/gateway/card_payment.h"
#include "tessaro/ulmepay/gateway/device_session.h"
#include "tessaro/ulmepay/gateway/soap_models.h"
#include "tessaro/ulmepay/gateway/url_coding.h"

using namespace tessaro::ulmepay;

// Hands the whole input as text to one parser after another and drops the results, so only a
// crash, a hang or a sanitizer report shows a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tessaro::asText({data, size});
  readFormReply(text);
  rawurldecodeAll(text);
  for (const ReplyField& field : splitReply(text)) TenderStationUeSession::rawurldecode(field.value.value_or(""));

  TenderStationUesoapObject::htmlEntityDecode(text);
  TenderStationUesoapTransactionDetail(text).getXML();

  // Two halves make two different amounts: 5 bytes are split into 2 and 3. Nothing keeps the
  // second from being zero or no number, so the division must cope with both.
  TenderStationCurrencyAmount first(text.substr(0, size / 2));
  TenderStationCurrencyAmount second(text.substr(size / 2));
  first.add(second).multiply(first).divide(second).toCurrencyString();

  const TenderStationMWCCParser swipe(text);
  TenderStationCreditCardPayment().parseMagswipeData(text);
  cardTypeOf(text);
  return 0;
}
