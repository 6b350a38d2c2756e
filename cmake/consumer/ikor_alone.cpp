// Uses the terminal library without Maldora, the facade or any gateway.
#include <array>
#include <cstdint>

#include "tessaro/ikor/link/tlv_tree.h"

int main() {
  // A header, one node of tag 7 with no data, and the end mark.
  constexpr std::array<std::uint8_t, 14> frame{0x00, 0x01, 0x00, 0x7F, 0x81, 0x07, 0x00,
                                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF};
  tessaro::ikor::TlvNode* tree = nullptr;
  const int code = tessaro::ikor::TlvTree_Unserialize(&tree, 0, frame.data(), frame.size());
  const bool read = code == 0 && tessaro::ikor::TlvTree_GetTag(tree) == 7;
  tessaro::ikor::TlvTree_Release(tree);
  return read ? 0 : 1;
}
