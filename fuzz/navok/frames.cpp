// Received bytes under every frame format, whole and in the pieces of a Bluetooth link.
#include <cstdlib>

#include "tessaro/core/checksum.h"
#include "tessaro/navok/transport/bluetooth_framing.h"
#include "tessaro/navok/transport/validator.h"
#include "tessaro/platform/device/console.h"

using namespace tessaro;
using namespace tessaro::navok;

namespace {

// Puts received bytes through the frame validator and the reassemblers. The input is validated in
// each format as it stands and again with its CRC appended, then cut into pieces for four
// reassemblers. A verdict with more data than its frame, or byte stuffing that does not undo
// itself, aborts the process; what the reassemblers return is not compared.
void validate(ByteView frame, int subProtocol) {
  GA_ValidateSignalResult validator{.cmdSetDict = {{"kFormatID_54", 0x54}}};
  // Relies on the enumerators running from 0 to c11 without gaps. A format added after c11 would
  // be left out.
  for (int format = 0; format <= static_cast<int>(FrameFormat::c11); ++format) {
    const Verdict verdict = validator.validateSignalResult(frame, static_cast<FrameFormat>(format), subProtocol, {});
    if (verdict.commandDataResult.size() > frame.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::console::setSink([](std::string_view) {});
  ByteReader input({data, size});
  const std::uint8_t options = input.u8().value_or(0);
  const int subProtocol = options & 1;
  const ByteView bytes = input.rest();
  validate(bytes, subProtocol);
  validate(ByteWriter{}.bytes(bytes).u8(crc8(bytes)).view(), subProtocol);
  if (bytes.size() >= 2 && !equal(removeByteStuffing(addByteStuffing(bytes)), bytes)) std::abort();

  // One reassembler for each way of taking frames, so that none disturbs the bytes another is
  // still collecting.
  Reassembler channel;
  Reassembler stuffed;
  Reassembler c08;
  Reassembler c10;
  for (ByteReader pieces(bytes); !pieces.atEnd();) {
    // Pieces are 1 to 128 bytes long: options of 0x27 give 20. The cap at what remains means that
    // the read has a value.
    const ByteView piece = *pieces.bytes(std::min<std::size_t>(1 + (options >> 1), pieces.remaining()));
    for (Reassembler* reassembler : {&channel, &c08, &c10}) reassembler->append(piece);
    stuffed.appendStuffed(piece);
    channel.takeC11();
    c08.takeC08(subProtocol);
    c10.takeC10();
    if (stuffed.endsWithStuffedFrame()) stuffed.takeStuffed();
  }
  // Also tries what is left when the input stops in the middle of a frame.
  stuffed.takeStuffed();
  return 0;
}
