// Uses one reader library without the facade or any gateway.
#include "tessaro/melvo/frame.h"

int main() {
  const tessaro::Bytes reply{0x01, 0x00, 0x02, 0x90, 0x00, 0x93};
  const auto frames = tessaro::melvo::MPIResponseData::splitResponse(reply);
  if (frames.size() != 1) return 1;
  const auto response = tessaro::melvo::MPIResponseData::parseResponse(frames.front());
  return response.isSuccess() && response.sw() == "9000" ? 0 : 1;
}
