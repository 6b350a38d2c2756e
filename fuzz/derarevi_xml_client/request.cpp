// The same bytes as a stored request text, and as the values that an application may put into a request.

#include "tessaro/derarevi/xml_client/client.h"
#include "tessaro/platform/device/console.h"

using namespace tessaro;
using namespace tessaro::derarevi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::console::setSink([](std::string_view /*line*/) {});
  const std::string text = toText({data, size});
  CEXClient client;
  client.encoding = size % 2 == 0 ? XmlEncoding::utf8 : XmlEncoding::usAscii;
  client.parseRequestInfo(text);

  CEXRequest::isValidEmailAddress(text);
  CEXRequest request{
      .amount = "1", .terminalId = "12345678", .transactionKey = "k", .softwareName = "s", .softwareVersion = "1"};
  (size % 2 == 0 ? request.track2 : request.pan) = text;
  (void)request.validate();
  request.description();
  return 0;
}
