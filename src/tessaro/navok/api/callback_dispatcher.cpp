/*
 * Carries each engine event to the application's delegate on the main run loop. An event arrives
 * in one generic form, is copied into a posted task, and there a switch picks the delegate method
 * and the fields to hand over. On the way, the engine's shared enumeration values become the API's
 * own numbers, and error messages get the API's names. The delegate is held weakly and looked up
 * only at delivery, so an event is dropped if the delegate has gone by then.
 */
#include "tessaro/navok/api/callback_dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tessaro/core/text.h"
#include "tessaro/core/weak_callback.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::navok {
namespace {

using enum CallbackName;

/// Global values from `first` to `last` count up from `apiValue`.
struct Conversion {
  int first;
  int last;
  // Numbers repeat between groups, so 33 and 35 both give 0, and within one, so 53 and 63 both
  // give 11. A result therefore means something only together with the enumeration that the caller
  // casts it to.
  int apiValue;
};

// clang-format off
constexpr auto kConversions = std::to_array<Conversion>({
    {0, 2, 0},
    {31, 32, 0},                                                              // Battery status.
    {33, 34, 0},                                                              // EMV option.
    {35, 45, 0},                                                              // Check-card result.
    {46, 51, 0}, {53, 53, 11}, {54, 54, 10}, {55, 55, 7}, {56, 56, 12},       // Error type.
    {57, 57, 8}, {58, 58, 6}, {59, 59, 16}, {60, 60, 9}, {63, 63, 11},
    {68, 68, 14}, {69, 69, 10}, {70, 70, 13}, {71, 71, 15},
    {72, 77, 0}, {80, 80, 13}, {81, 81, 9}, {82, 84, 6}, {85, 87, 10},        // Transaction result.
    {88, 88, 14},
    {89, 97, 0},                                                              // Transaction type.
    {98, 99, 0},
    {100, 135, 0},                                                            // Display message.
    {188, 192, 0},                                                            // Terminal-setting status.
    {198, 198, 0}, {199, 199, 3}, {202, 202, 1}, {204, 204, 2},               // Check-card mode.
});
// clang-format on

/// Their debug lines carry details, and are written when they are delivered.
constexpr std::array kLoggedWithDetails{onError,          onReturnDeviceHere,      onReturnDeviceInfo,
                                        onWaitingForCard, onReturnCheckCardResult, onReturnTransactionResult};

template <typename Enum>
Enum enumOf(const Callback& event) {
  // The cast does not check that the value belongs to the group of `Enum`; each case in `dispatch`
  // must name the type that fits its event.
  return static_cast<Enum>(convertGlobalEnumToDarEzudeEnum(event.enumValue1));
}

/// Applications compare whole messages, so the order of the three rewrites matters.
std::string apiErrorMessage(std::string_view engineMessage) {
  // "GlobalEmvEnum_EmvDeviceErrorType" becomes "EmvDeviceErrorType", then "DarEzudeErrorType", and
  // at last "ErrorType". The last rewrite looks for a name that the second one produces, so it
  // would miss it if it came earlier.
  const std::string renamed = replaceAll(replaceAll(engineMessage, "GlobalEmvEnum_", ""), "EmvDevice", "DarEzude");
  return replaceAll(renamed, "DarEzudeErrorType", "ErrorType");
}

}  // namespace

int convertGlobalEnumToDarEzudeEnum(GlobalEmvEnum value) {
  const int code = static_cast<int>(value);
  for (const Conversion& row : kConversions) {
    // The bounds are inclusive. For 83 the row {82, 84, 6} gives 6 + 83 - 82 = 7.
    if (code >= row.first && code <= row.last) return row.apiValue + code - row.first;
  }
  platform::console::write(fmt::format("ERROR - API Enum Mapping Error C05 ({})", code));
  // Callers cannot tell this 0 from a real one, such as the 0 for 46; only the console line shows
  // the difference. The line is written even when debug logging is off.
  return 0;
}

void CallbackDispatcher::onEmvDeviceGenericCallback(const Callback& callback) {
  // An event added to `kLoggedWithDetails` needs its own `log` call in `dispatch`, or it leaves no
  // debug line at all.
  if (std::ranges::count(kLoggedWithDetails, callback.name) == 0) log(callback);
  // The task copies the event, because the reference may not outlive this call. The dispatcher
  // must be owned by a `std::shared_ptr`, since `weak_from_this()` is empty otherwise.
  platform::RunLoop::main().post(weakCallback(weak_from_this(), [callback](const CallbackDispatcher& self) {
    // The locked pointer keeps the delegate alive until its method returns. Without a delegate,
    // the detailed debug lines are not written either, as they come from `dispatch`.
    if (const auto listener = self.delegate.get().lock()) self.dispatch(*listener, callback);
  }));
}

void CallbackDispatcher::log(const Callback& event, std::string_view details) const {
  if (isDebugLogEnabled)
    platform::console::write(fmt::format("🔴DarEzudeController <-{}{}>", eventName(event.name), details));
}

void CallbackDispatcher::dispatch(DarEzudeControllerDelegate& to, const Callback& event) const {
  switch (event.name) {
    case onError: {
      // The number comes from `enumValue1` and the text from `stringData1`; the two are converted
      // separately, so an unmapped number still arrives with its message.
      const auto type = enumOf<ErrorType>(event);
      const std::string message = apiErrorMessage(event.stringData1);
      log(event, fmt::format(" - errorType: {}, errorMessage: {}", static_cast<int>(type), message));
      return to.onError(type, message);
    }
    case onAudioInterrupted:
      return to.onInterrupted();
    case onAudioNoDeviceDetected:
      return to.onNoDeviceDetected();
    case onAudioPlugged:
      return to.onDevicePlugged();
    case onAudioUnplugged:
      return to.onDeviceUnplugged();
    case onReturnDeviceHere:
      log(event, fmt::format(" - isHere: {:d}", event.boolStatus1));
      return to.onDeviceHere(event.boolStatus1);
    case onBatteryLow:
      return to.onBatteryLow(enumOf<BatteryStatus>(event));
    case onReturnDeviceInfo:
      log(event, " - deviceInfoDict: " + Value(event.dictData).description());
      return to.onReturnDeviceInfo(event.dictData);
    case onReturnKsn:
      return to.onReturnKsn(event.dictData);

    case onWaitingForCard: {
      // The mode comes from `checkCardModeOf`, not straight from `enumValue1`, so `enumOf` does
      // not serve here. Global 199 becomes mode 3.
      const int mode = convertGlobalEnumToDarEzudeEnum(checkCardModeOf(event));
      // The delegate gets two calls for this one event, first the form without a mode and then the
      // one with it.
      to.onWaitingForCard();
      log(event, fmt::format(" - checkCardMode: {}", mode));
      return to.onWaitingForCard(static_cast<CheckCardMode>(mode));
    }
    case onReturnCheckCardResult: {
      const auto result = enumOf<CheckCardResult>(event);
      // The debug line has the number only; the card's `dictData` goes to the delegate but not to
      // the console.
      log(event, fmt::format(" - checkCardResult: {}", static_cast<int>(result)));
      return to.onReturnCheckCardResult(result, event.dictData);
    }
    case onReturnCancelCheckCardResult:
      return to.onReturnCancelCheckCardResult(event.boolStatus1);
    case onReturnEmvCardDataResult:
      return to.onReturnEmvCardDataResult(event.stringData1);
    case onReturnEmvCardNumber:
      return to.onReturnEmvCardNumber(event.stringData1);
    case onReturnEmvCardBalance:
      return to.onReturnEmvCardBalance(event.stringData1);
    case onReturnEmvTransactionLog:
      return to.onReturnEmvTransactionLog(event.arrayData1);
    case onReturnEmvLoadLog:
      return to.onReturnEmvLoadLog(event.arrayData1);

    case onRequestSetAmount:
      return to.onRequestSetAmount();
    case onRequestTerminalTime:
      return to.onRequestTerminalTime();
    case onRequestPinEntry:
      return to.onRequestPinEntry();
    case onRequestFinalConfirm:
      return to.onRequestFinalConfirm();
    case onRequestCheckServerConnectivity:
      return to.onRequestCheckServerConnectivity();
    case onRequestClearDisplay:
      return to.onRequestClearDisplay();
    case onOnlineProcessDataDetected:
      return to.onOnlineProcessDataDetected();
    case onBatchDataDetected:
      return to.onBatchDataDetected();
    case onReversalDataDetected:
      return to.onReversalDataDetected();
    case onRequestSelectApplication:
      return to.onRequestSelectApplication(event.arrayData1);
    case onRequestDisplayText:
      return to.onRequestDisplayText(enumOf<DisplayMessage>(event));
    case onRequestVerifyID:
      return to.onRequestVerifyID(event.stringData1);
    case onRequestOnlineProcess:
      return to.onRequestOnlineProcess(event.stringData1);
    case onReturnBatchData:
      return to.onReturnBatchData(event.stringData1);
    case onReturnReversalData:
      return to.onReturnReversalData(event.stringData1);
    case onReturnTransactionResult: {
      // Several rows feed this type: 72 to 77 give 0 to 5, 82 to 84 give 6 to 8, and 85 to 87 give
      // 10 to 12.
      const auto result = enumOf<TransactionResult>(event);
      log(event, fmt::format(" - transactionResult: {}", static_cast<int>(result)));
      return to.onReturnTransactionResult(result, event.dictData);
    }

    case onReturnPowerOnIccResult:
      return to.onReturnPowerOnIccResult(event.boolStatus1, event.stringData1, event.stringData2, event.intValue1);
    case onReturnPowerOffIccResult:
      return to.onReturnPowerOffIccResult(event.boolStatus1);
    case onReturnApduResult:
      // Here `enumValue1` is compared as a global value, without conversion, and serves to choose
      // between two delegate methods. The one for PKCS #7 padding does not get `intValue1`.
      if (event.enumValue1 == GlobalEmvEnum::paddingPkcs7) {
        return to.onReturnApduResultWithPkcs7Padding(event.boolStatus1, event.stringData1);
      }
      return to.onReturnApduResult(event.boolStatus1, event.stringData1, event.intValue1);
    case onReturnZoderExchangeApduResult:
      return to.onReturnZoderExchangeApduResult(event.stringData1);
    case onReturnZoderBatchExchangeApduResult:
      return to.onReturnZoderBatchExchangeApduResult(event.dictData);
    case onReturnEncryptPinResult:
      // Both forms are called, the dictionary first and the two strings second. For encrypted
      // data, below, the order is the other way round.
      to.onReturnEncryptPinResult(event.dictData);
      return to.onReturnEncryptPinResult(event.stringData1, event.stringData2);
    case onReturnEncryptDataResult:
      to.onReturnEncryptDataResult(event.stringData1, event.stringData2);
      return to.onReturnEncryptDataResult(event.dictData);
    case onReturnInjectMasterKeyResult:
      return to.onReturnInjectMasterKeyResult(event.boolStatus1, event.stringData1);

    case onReturnReadTerminalSettingResult:
      return to.onReturnReadTerminalSettingResult(enumOf<TerminalSettingStatus>(event), event.stringData1);
    case onReturnUpdateTerminalSettingResult:
      return to.onReturnUpdateTerminalSettingResult(enumOf<TerminalSettingStatus>(event));
    case onReturnCAPKList:
      return to.onReturnCAPKList(event.capks);
    case onReturnCAPKDetail:
      return to.onReturnCAPKDetail(firstOf(event.capks));
    case onReturnCAPKLocation:
      return to.onReturnCAPKLocation(event.stringData1);
    case onReturnUpdateCAPKResult:
      return to.onReturnUpdateCAPKResult(event.boolStatus1);
    case onReturnEmvReportList:
      return to.onReturnEmvReportList(event.dictData);
    case onReturnEmvReport:
      return to.onReturnEmvReport(event.stringData1);
    // Nothing is lost from the debug log here: events that reach this point are not in
    // `kLoggedWithDetails`, so their line was written on arrival if logging was on.
    default:
      return;
  }
}

}  // namespace tessaro::navok
