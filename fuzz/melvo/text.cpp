// The Base64 decoder and the XML reply parser.

#include <cstdlib>

#include "tessaro/melvo/binary_util.h"
#include "tessaro/melvo/xml_reply.h"

// Checks that any bytes survive Base64 encoding and decoding; on raw input, the decoder and the
// XML parser only have to return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  using namespace tessaro::melvo;
  const ByteView bytes(data, size);
  MPIBase64Util::decodeBase64DataWithString(asText(bytes));
  const std::string encoded = MPIBase64Util::encodedBase64StringWithData(bytes);
  if (MPIBase64Util::decodeBase64DataWithString(encoded) != toBytes(bytes)) std::abort();

  MPIXMLParserUtil::parseXML(bytes);
  // The added root element lets input that lacks one get further into the parser.
  MPIXMLParserUtil::parseXML(asBytes("<response>" + toText(bytes) + "</response>"));
  return 0;
}
