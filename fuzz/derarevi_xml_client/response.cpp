// Any answer of the gateway can be parsed and described.

#include "tessaro/derarevi/xml_client/response.h"

#include "tessaro/platform/device/console.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessaro::platform::console::setSink([](std::string_view /*line*/) {});
  tessaro::derarevi::CEXResponse response;
  (void)response.parseResponseXml(tessaro::asText({data, size}));
  response.description();
  return 0;
}
