// Uses one reader library without the facade or any gateway.
#include "tessaro/uvomag/sounds.h"

int main() {
  // A command frame becomes a whole WAV file of 41,884 bytes.
  const tessaro::Bytes frame{0x02, 0x52, 0x22, 0x03, 0x71};
  const auto sound = tessaro::uvomag::encodeUmCommand(frame, tessaro::uvomag::Trailer::command);
  return sound.size() == 41884 && sound[0] == 'R' && sound[8] == 'W' ? 0 : 1;
}
