// The BluePad-50's frame reader, its reply parsers and both file converters.
#include "tessaro/derarevi/pinpad/bluepad50/file_parser.h"
#include "tessaro/derarevi/pinpad/bluepad50/packet.h"
#include "tessaro/derarevi/pinpad/bluepad50/responses.h"
#include "tessaro/platform/device/console.h"

// Passes the whole input to the frame reader and then, unframed, to each reply parser and file
// converter, so these are reached without a valid frame.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  using namespace tessaro::derarevi;
  platform::console::setSink([](std::string_view /*line*/) {});
  const ByteView bytes(data, size);
  Bluepad50FrameReader reader;
  reader.append(bytes);
  // An error is turned into an empty result, so the loop ends at the first error as well as when
  // no further frame is ready.
  while (reader.next().value_or(std::nullopt)) {
  }

  Bluepad50Responses::processGetDateTimeResponse(bytes);
  Bluepad50Responses::processIccTagsTemplateData(bytes);
  Bluepad50Responses::processKeyStatusResponse(bytes);
  Bluepad50Responses::processGratuityResponse(bytes);
  Bluepad50FileParser::getFileBytes(asText(bytes), "e4");
  Bluepad50FileParser::getContactlessConfig(asText(bytes));
  return 0;
}
