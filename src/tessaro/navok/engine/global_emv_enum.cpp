/*
 * Translates between the shared numbering and the delegates' own, which starts again for each
 * enumeration. The table is searched in order for the range that holds the value, and the value's
 * distance from the start of that range is added to the range's base. A value that no range holds
 * is logged and gives 0, which a caller can't tell from a real 0.
 */
#include "tessaro/navok/engine/global_emv_enum.h"

#include <fmt/format.h>

#include <array>

#include "tessaro/platform/device/console.h"

namespace tessaro::navok {
namespace {

using enum GlobalEmvEnum;

/// Global values from `first` to `last` count up from `engineValue`.
struct Range {
  GlobalEmvEnum first;
  GlobalEmvEnum last;
  int engineValue = 0;
};

// The error types need two entries: the first gives 0 to 5 and the second goes on from 6, so
// `commError` gives 6 + 55 - 53 = 8. The modes are listed singly because delegates count them in
// another order: `modeInsert` is 202 here but 1 there.
constexpr std::array kRanges{
    Range{zero, zero + 3},
    Range{batteryLow, batteryCriticallyLow},
    Range{emvOption0, emvOption1},
    Range{noCard, tappedCard},
    Range{invalidInput, notAcceptCashbackForThisTransactionType},
    Range{illegalStateException, otherAudioIsPlaying, 6},
    Range{transactionApproved, lastTransactionResult},
    Range{firstTransactionType, lastTransactionType},
    Range{lastTransactionType + 1, lastTransactionType + 2},
    Range{firstDisplayMessage, lastDisplayMessage},
    Range{firstCurrencyCharacter, lastCurrencyCharacter},
    Range{pinEntered, lastPinEntryResult},
    Range{printSuccess, printerError},
    Range{terminalSettingSuccess, lastTerminalSettingStatus},
    Range{phoneNumberEntered, lastPhoneEntryResult},
    Range{modeSwipe, modeSwipe, 0},
    Range{modeInsert, modeInsert, 1},
    Range{modeTap, modeTap, 2},
    Range{modeSwipeOrInsert, modeSwipeOrInsert, 3},
    Range{firstNfcResult, lastNfcResult},
    Range{pinKeySource00, pinKeySource01},
};

}  // namespace

int convertGlobalEmvEnumToEmvDeviceEnum(GlobalEmvEnum value) {
  for (const Range& range : kRanges) {
    if (value < range.first || value > range.last) continue;
    return range.engineValue + static_cast<int>(value) - static_cast<int>(range.first);
  }
  platform::console::write(fmt::format("ERROR - API Enum Mapping Error C11 ({})", static_cast<int>(value)));
  return 0;
}

GlobalEmvEnum convertEmvDeviceEnumToGlobalEnum_CurrencyCharacter(int character) {
  // The bound follows the enumeration, 174 - 136 = 38, so it moves with the range.
  constexpr int kLast = static_cast<int>(lastCurrencyCharacter) - static_cast<int>(firstCurrencyCharacter);
  if (character >= 0 && character <= kLast) return firstCurrencyCharacter + character;
  platform::console::write(fmt::format("ERROR - API Enum Mapping Error C11-2 ({})", character));
  return zero;
}

}  // namespace tessaro::navok
