/*
 * Answers questions about the identified reader from its product ID, and clears parts of the state
 * kept for the request in hand. The two IDs for old firmware are matched whole, while ordinary
 * product codes are matched as prefixes. An unknown reader fits none of them, so it counts as
 * current firmware until identification stores an ID.
 */
#include "tessaro/navok/engine/engine_state.h"

#include <algorithm>
#include <array>

namespace tessaro::navok {
namespace {

constexpr auto kVidaVarProductCodes =
    std::to_array<std::string_view>({"0300", "0500", "0900", "0C00", "0D00", "0E00", "0F00"});
constexpr auto kKeySource00ProductCodes = std::to_array<std::string_view>({"0100", "0200", "0700", "0800", "0B00"});

bool hasProductCode(const DeviceProduct& product, std::span<const std::string_view> codes) {
  return product.productID &&
         std::ranges::any_of(codes, [&](auto code) { return product.productID->starts_with(code); });
}

}  // namespace

ApiCore DeviceProduct::core() const {
  if (productID == kOldDarEzudeProductID) return ApiCore::oldFirmware;
  return productID == kOldVidaVarProductID ? ApiCore::vidaVar : ApiCore::current;
}

bool DeviceProduct::isVidaVar() const {
  return core() == ApiCore::vidaVar || hasProductCode(*this, kVidaVarProductCodes);
}

// An ID that starts with "0700" gives `pinKeySource00`. An unknown reader gives `pinKeySource01`.
GlobalEmvEnum DeviceProduct::defaultPinEntryKeySource() const {
  return hasProductCode(*this, kKeySource00ProductCodes) ? GlobalEmvEnum::pinKeySource00
                                                         : GlobalEmvEnum::pinKeySource01;
}

bool EmvDevice_CmdTempData::isCheckingPresence() const {
  constexpr Command kRequest = Command::HostCmd_GetDeviceInfo_0x8000;
  // While Init is unanswered it is itself the current command, so the request it serves shows only
  // in the parked slot.
  const bool isInHand = isWaiting0x50Result() ? product.isParked(kRequest) : currentCommand == kRequest;
  return isInHand && getDeviceInfoType == DeviceInfoPurpose::isDeviceHere;
}

void EmvDevice_CmdTempData::abandonStartUp() {
  isAwaitingInitAfterStartUp = false;
  // Another command may have become current since the start-up, and that one stays in hand.
  if (currentCommand == Command::kCmdSet_BluetoothStartUp_0x55) currentCommand.reset();
}

void EmvDevice_CmdTempData::clearCmdTempData() {
  numOfApplicationList = 0;
  sendTryLeft = 0;
  commandHistory.clear();
}

void EmvDevice_CmdTempData::clearPresetAmountData() {
  presetAmount.reset();
  isRequestSetAmountByDevice = false;
}

}  // namespace tessaro::navok
