/*
 * Turns return codes and reader types into readable names, using the number as an index into a
 * table.
 */
#include "tessaro/uvomag/codes.h"

#include <array>
#include <span>

namespace tessaro::uvomag {
namespace {

// The order must follow the numbers of UmRet without gaps: UMRET_LOW_VOLUME is 5 and so stands
// sixth.
constexpr auto kReturnCodeNames = std::to_array<std::string_view>({
    "UMRET_SUCCESS",
    "UMRET_NO_READER",
    "UMRET_SDK_BUSY",
    "UMRET_MONO_AUDIO",
    "UMRET_ALREADY_CONNECTED",
    "UMRET_LOW_VOLUME",
    "UMRET_NOT_CONNECTED",
    "UMRET_NOT_APPLICABLE",
    "UMRET_INVALID_ARG",
    "UMRET_UF_INVALID_STR",
    "UMRET_UF_NO_FILE",
    "UMRET_UF_INVALID_FILE",
});

constexpr auto kReaderNames =
    std::to_array<std::string_view>({"Unknown", "UvoMag (original)", "UvoMag Pro", "UvoMag II", "Shuttle"});

// Negative numbers and those past the end get the placeholder, so a code without a name is still
// printable.
std::string_view lookUp(std::span<const std::string_view> names, std::int32_t value) {
  return value >= 0 && value < std::ssize(names) ? names[value] : "<unknown code>";
}

}  // namespace

std::string_view UmRet_lookup(UmRet code) { return lookUp(kReturnCodeNames, static_cast<std::int32_t>(code)); }

std::string_view UmReader_lookup(UmReader type) { return lookUp(kReaderNames, static_cast<std::int32_t>(type)); }

}  // namespace tessaro::uvomag
