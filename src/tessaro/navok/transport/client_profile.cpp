/*
 * Looks up the fixed settings of a client in a constant table, where a row's position is its
 * client code. Inserting, removing or reordering rows therefore changes which client gets which
 * settings, and a row for a new code belongs at the end. A lookup hands out a copy, so a caller
 * can change its profile without touching the table.
 */
#include "tessaro/navok/transport/client_profile.h"

#include <iterator>

namespace tessaro::navok {
namespace {

using enum FrameFormat;
using enum OutputLayout;

// clang-format off
constexpr ClientProfile kProfiles[] = {
    // format, layout,        output, input, volume, history, audio, BTv2,  BTv4
    {c04, withTones,          4000,   2000,  0.85,   false,   true,  false, false},  // 0
    {c03, plain,              11025,  7350,  1.0,    false,   true,  false, false},  // 1
    {c03, plain,              11025,  7350,  1.0,    false,   true,  false, true},   // 2
    {c01, withPowerTone,      3100,   2000,  0.8,    false,   true,  false, false},  // 3
    {c05, plain,              3000,   4000,  0.85,   true,    true,  false, false},  // 4
    {c06, splitChannels,      3150,   2000,  0.85,   true,    true,  true,  false},  // 5
    {c07, withTones,          4000,   2000,  0.85,   false,   true,  false, false},  // 6
    {c05, plain,              11025,  7350,  0.85,   true,    true,  true,  true},   // 7
    {c08, withTones,          4009,   2000,  0.85,   false,   true,  false, false},  // 8
    {c07, withTones,          4000,   2000,  0.85,   false,   true,  false, false},  // 9
    {c09, squared,            3000,   4000,  1.0,    true,    false, false, true},   // 10
    {c08, withTones,          4009,   2000,  0.85,   false,   false, false, true},   // 11
    {c10, withTones,          4009,   2000,  0.85,   false,   false, false, true},   // 12
    {c11, withTones,          11025,  7350,  0.85,   false,   true,  true,  true},   // 13
};
// clang-format on

}  // namespace

std::optional<ClientProfile> clientProfile(ClientCode code) {
  // The cast would turn a negative code into a huge index, so the one comparison below refuses
  // both ends. With 14 rows, 13 is the last code found.
  const auto index = static_cast<std::size_t>(code);
  if (index >= std::size(kProfiles)) return std::nullopt;
  return kProfiles[index];
}

}  // namespace tessaro::navok
