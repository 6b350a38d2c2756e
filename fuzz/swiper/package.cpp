// The input as a package, also with its CRC repaired so that the fields are reached.
#include "tessaro/swiper/package.h"

#include "tessaro/core/checksum.h"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView input(data, size);
  for (const Bytes& packet : {toBytes(input), ByteWriter{}.bytes(input).u8(crc8(input)).take()}) {
    if (const auto package = swiper::Package::CheckPackage(packet)) package->dictionary();
  }
  return 0;
}
