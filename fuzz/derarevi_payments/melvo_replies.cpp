// What a Melvo PIN pad sends, from its bytes to the chip data.
#include "tessaro/derarevi/pinpad/melvo_link.h"
#include "tessaro/melvo/replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  using namespace tessaro::derarevi;
  const ByteView bytes(data, size);
  MelvoReplyReader reader;
  reader.append(bytes);
  for (auto reply = reader.next(); reply && *reply; reply = reader.next()) readChipData(**reply);

  // Few inputs have the right check byte, so each also stands as a body.
  auto reply = melvo::MPIResponseData::simpleSuccessResponse();
  reply.setTlv(melvo::MPITLVParser::decodeWithBytes(bytes));
  if (const auto chip = readChipData(reply)) {
    chip->wantsSignature();
    chip->printableTags();
  }
  return 0;
}
