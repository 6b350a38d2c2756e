/*
 * Maps each event to its kind, its spelling and the function that makes the delegate's typed calls
 * for it. Templates cover the events whose fields go to a single call unchanged or through the
 * enum conversion; small functions cover those that need two calls or some reshaping.
 * CallbackDelivery looks up a row through callbackRow, acts on the kind and later runs the
 * function with the listener. Rows are found by position, so their order must match the
 * enumerators, which a compile-time check enforces.
 */
#include "tessaro/navok/engine/callback_table.h"

#include <array>

#include "tessaro/core/text.h"

namespace tessaro::navok {
namespace {

using Delegate = EmvDeviceControllerDelegate;
using enum CallbackKind;

// Turns the engine's enum into the integer that the delegate expects. Only enumValue1 is passed on
// by this table; enumValue2 reaches a listener through the generic callback alone.
int enumOf(const Callback& event) { return convertGlobalEmvEnumToEmvDeviceEnum(event.enumValue1); }

// Each instance is an ordinary function with the same signature as the handwritten ones, so a row
// can hold either. The delegate method must not be overloaded, because auto cannot pick one from a
// set; overloaded methods therefore have their own functions below.
template <auto call>
void plain(Delegate& delegate, const Callback&) {
  (delegate.*call)();
}

// For methods that take just the converted enum, such as the battery level or the print result.
template <auto call>
void withEnum(Delegate& delegate, const Callback& event) {
  (delegate.*call)(enumOf(event));
}

template <auto call>
void withFlag(Delegate& delegate, const Callback& event) {
  (delegate.*call)(event.boolStatus1);
}

// Passes stringData1 only; an event that also fills stringData2 needs a function of its own.
template <auto call>
void withText(Delegate& delegate, const Callback& event) {
  (delegate.*call)(event.stringData1);
}

template <auto call>
void withDictionary(Delegate& delegate, const Callback& event) {
  (delegate.*call)(event.dictData);
}

template <auto call>
void withTexts(Delegate& delegate, const Callback& event) {
  (delegate.*call)(event.arrayData1);
}

// Hands over the whole list, even an empty one; the two connected events take just the first
// device instead.
template <auto call>
void withDevices(Delegate& delegate, const Callback& event) {
  (delegate.*call)(event.devices);
}

// The method's parameters must come in this order, the enum first and the text second, or the
// instance does not compile.
template <auto call>
void withEnumAndText(Delegate& delegate, const Callback& event) {
  (delegate.*call)(enumOf(event), event.stringData1);
}

template <auto call>
void withFlagAndText(Delegate& delegate, const Callback& event) {
  (delegate.*call)(event.boolStatus1, event.stringData1);
}

void error(Delegate& delegate, const Callback& event) {
  // Strips the enum prefix wherever it occurs, so "GlobalEmvEnum_X failed" arrives as "X failed".
  // The generic callback still gets the message as it was raised.
  delegate.onEmvDeviceError(enumOf(event), replaceAll(event.stringData1, "GlobalEmvEnum_", ""));
}

// Calls both forms, so a listener that implements both hears of one request twice. The second form
// has a mode even if the event named none: it is then modeSwipeOrInsert.
void waitingForCard(Delegate& delegate, const Callback& event) {
  delegate.onEmvDeviceWaitingForCard();
  delegate.onEmvDeviceWaitingForCard(convertGlobalEmvEnumToEmvDeviceEnum(checkCardModeOf(event)));
}

void checkCardResult(Delegate& delegate, const Callback& event) {
  delegate.onEmvDeviceReturnCheckCardResult(enumOf(event), event.dictData);
}

// The same values go out twice, as two texts and as a map: "12.00" and "840" also become amount
// "12.00" and currencyCode "840". The cashback entry is a fixed text and does not come from the
// event.
void amount(Delegate& delegate, const Callback& event) {
  delegate.onEmvDeviceReturnAmount(event.stringData1, event.stringData2);
  delegate.onEmvDeviceReturnAmount(
      Value::Map{{"amount", event.stringData1}, {"currencyCode", event.stringData2}, {"cashback", ""}});
}

// The map form is called before the text form, and both get the same converted enum.
void pinEntryResult(Delegate& delegate, const Callback& event) {
  delegate.onEmvDeviceReturnPinEntryResult(enumOf(event), event.dictData);
  delegate.onEmvDeviceReturnPinEntryResult(enumOf(event), event.stringData1, event.stringData2);
}

// The map passed here is empty whatever dictData holds; a listener finds the event's own data in
// the generic callback.
void transactionResult(Delegate& delegate, const Callback& event) {
  delegate.onEmvDeviceReturnTransactionResult(enumOf(event), Value::Map());
}

// The map and the two texts are separate fields of the event, so whoever raises it must fill both
// for the two calls to agree.
void encryptedPin(Delegate& delegate, const Callback& event) {
  delegate.onEmvDeviceReturnEncryptPinResult(event.dictData);
  delegate.onEmvDeviceReturnEncryptPinResult(event.stringData1, event.stringData2);
}

void capkList(Delegate& delegate, const Callback& event) { delegate.onEmvDeviceReturnCAPKList(event.capks); }

// An empty key list becomes an empty optional, which tells the listener that there is no key to
// show.
void capkDetail(Delegate& delegate, const Callback& event) {
  delegate.onEmvDeviceReturnCAPKDetail(firstOf(event.capks));
}

void printDataRequest(Delegate& delegate, const Callback& event) {
  delegate.onEmvDeviceRequestPrintData(event.intValue1, event.boolStatus1);
}

// The device form is called even without a device and then gets a null one, so a listener has to
// check it. For this event prepare puts the connected accessory in the list.
void btV2Connected(Delegate& delegate, const Callback& event) {
  delegate.onEmvDeviceBTv2Connected();
  delegate.onEmvDeviceBTv2Connected(firstOf(event.devices).value_or(nullptr));
}

// Here the device comes from whoever raised the event, as prepare does not fill the list for BTv4.
void btV4Connected(Delegate& delegate, const Callback& event) {
  delegate.onEmvDeviceBTv4Connected();
  delegate.onEmvDeviceBTv4Connected(firstOf(event.devices).value_or(nullptr));
}

// Expands to two initialisers, so NAMED(onError) gives CallbackName::onError and "onError". The
// enumerator and its spelling therefore cannot drift apart.
#define NAMED(name) CallbackName::name, #name
// The kind decides what raise does after queuing: a notice leaves the engine alone, a result stops
// the audio, and a final result also clears the command history. A row without a function, such as
// onReturnKsn, reaches the listener only through the generic callback. A new event needs its row
// at the same position as its enumerator.
constexpr auto kCallbacks = std::to_array<CallbackRow>({
    {NAMED(onBatteryLow), notice, withEnum<&Delegate::onEmvDeviceBatteryLow>},
    {NAMED(onError), notice, error},
    {NAMED(onWaitingForCard), notice, waitingForCard},
    {NAMED(onReturnCheckCardResult), finalResult, checkCardResult},
    {NAMED(onReturnMagStripeCardNumber), finalResult, withEnumAndText<&Delegate::onEmvDeviceReturnMagStripeCardNumber>},
    {NAMED(onReturnCancelCheckCardResult), result, withFlag<&Delegate::onEmvDeviceReturnCancelCheckCardResult>},
    {NAMED(onRequestDisplayText), notice, withEnum<&Delegate::onEmvDeviceRequestDisplayText>},
    {NAMED(onRequestClearDisplay), notice, plain<&Delegate::onEmvDeviceRequestClearDisplay>},
    {NAMED(onRequestTerminalTime), notice, plain<&Delegate::onEmvDeviceRequestTerminalTime>},
    {NAMED(onRequestSetAmount), notice, plain<&Delegate::onEmvDeviceRequestSetAmount>},
    {NAMED(onRequestConfirmAmount), notice, plain<&Delegate::onEmvDeviceRequestConfirmAmount>},
    {NAMED(onReturnAmountConfirmResult), notice, withFlag<&Delegate::onEmvDeviceReturnAmountConfirmResult>},
    {NAMED(onReturnAmount), notice, amount},
    {NAMED(onReturnEnableInputAmountResult), notice, withFlag<&Delegate::onEmvDeviceReturnEnableInputAmountResult>},
    {NAMED(onReturnDisableInputAmountResult), notice, withFlag<&Delegate::onEmvDeviceReturnDisableInputAmountResult>},
    {NAMED(onRequestSelectApplication), notice, withTexts<&Delegate::onEmvDeviceRequestSelectApplication>},
    {NAMED(onRequestPinEntry), notice, withEnum<&Delegate::onEmvDeviceRequestPinEntry>},
    {NAMED(onReturnPinEntryResult), notice, pinEntryResult},
    {NAMED(onRequestFinalConfirm), notice, plain<&Delegate::onEmvDeviceRequestFinalConfirm>},
    {NAMED(onRequestVerifyID), notice, withText<&Delegate::onEmvDeviceRequestVerifyID>},
    {NAMED(onRequestCheckServerConnectivity), notice, plain<&Delegate::onEmvDeviceRequestCheckServerConnectivity>},
    {NAMED(onRequestOnlineProcess), notice, withText<&Delegate::onEmvDeviceRequestOnlineProcess>},
    {NAMED(onReturnReversalData), notice, withText<&Delegate::onEmvDeviceReturnReversalData>},
    {NAMED(onReturnBatchData), notice, withText<&Delegate::onEmvDeviceReturnBatchData>},
    {NAMED(onOnlineProcessDataDetected), notice, plain<&Delegate::onEmvDeviceOnlineProcessDataDetected>},
    {NAMED(onBatchDataDetected), notice, plain<&Delegate::onEmvDeviceBatchDataDetected>},
    {NAMED(onReversalDataDetected), notice, plain<&Delegate::onEmvDeviceReversalDataDetected>},
    {NAMED(onReturnTransactionResult), finalResult, transactionResult},
    {NAMED(onReturnDeviceHere), result},
    {NAMED(onReturnDeviceInfo), result, withDictionary<&Delegate::onEmvDeviceReturnDeviceInfo>},
    {NAMED(onReturnKsn), result},
    {NAMED(onReturnPowerOnIccResult), result},
    {NAMED(onReturnPowerOffIccResult), result, withFlag<&Delegate::onEmvDeviceReturnPowerOffIccResult>},
    {NAMED(onReturnApduResult), result},
    {NAMED(onReturnZoderExchangeApduResult), result, withText<&Delegate::onEmvDeviceReturnZoderExchangeApduResult>},
    {NAMED(onReturnZoderBatchExchangeApduResult), result,
     withDictionary<&Delegate::onEmvDeviceReturnZoderBatchExchangeApduResult>},
    {NAMED(onReturnEncryptPinResult), result, encryptedPin},
    {NAMED(onReturnEncryptDataResult), result, withDictionary<&Delegate::onEmvDeviceReturnEncryptDataResult>},
    {NAMED(onReturnPowerOnNfcResult), finalResult},
    {NAMED(onReturnPowerOffNfcResult), finalResult},
    {NAMED(onReturnNfcDataResult), finalResult},
    {NAMED(onReturnNfcFelicaDataResult), finalResult},
    {NAMED(onReturnEmvCardDataResult), finalResult, withText<&Delegate::onEmvDeviceReturnEmvCardDataResult>},
    {NAMED(onReturnEmvCardNumber), finalResult, withText<&Delegate::onEmvDeviceReturnEmvCardNumber>},
    {NAMED(onReturnEmvCardBalance), finalResult, withText<&Delegate::onEmvDeviceReturnEmvCardBalance>},
    {NAMED(onReturnEmvTransactionLog), finalResult, withTexts<&Delegate::onEmvDeviceReturnEmvTransactionLog>},
    {NAMED(onReturnEmvLoadLog), finalResult, withTexts<&Delegate::onEmvDeviceReturnEmvLoadLog>},
    {NAMED(onReturnReadTerminalSettingResult), result},
    {NAMED(onReturnUpdateTerminalSettingResult), result},
    {NAMED(onReturnPhoneNumber), result, withEnumAndText<&Delegate::onEmvDeviceReturnPhoneNumber>},
    {NAMED(onReturnInjectSessionKeyResult), result,
     withFlagAndText<&Delegate::onEmvDeviceReturnInjectSessionKeyResult>},
    {NAMED(onReturnInjectMasterKeyResult), result, withFlagAndText<&Delegate::onEmvDeviceReturnInjectMasterKeyResult>},
    {NAMED(onReturnKeyExchangeResult), result, withText<&Delegate::onEmvDeviceReturnKeyExchangeResult>},
    {NAMED(onReturnCAPKList), result, capkList},
    {NAMED(onReturnCAPKDetail), result, capkDetail},
    {NAMED(onReturnCAPKLocation), result, withText<&Delegate::onEmvDeviceReturnCAPKLocation>},
    {NAMED(onReturnUpdateCAPKResult), result, withFlag<&Delegate::onEmvDeviceReturnUpdateCAPKResult>},
    {NAMED(onReturnEmvReportList), result, withDictionary<&Delegate::onEmvDeviceReturnEmvReportList>},
    {NAMED(onReturnEmvReport), result, withText<&Delegate::onEmvDeviceReturnEmvReport>},
    {NAMED(onReturnEnableBluetoothByAudioResult), result,
     withFlag<&Delegate::onEmvDeviceReturnEnableBluetoothByAudioResult>},
    {NAMED(onReturnDisableBluetoothByAudioResult), result,
     withFlag<&Delegate::onEmvDeviceReturnDisableBluetoothByAudioResult>},
    {NAMED(onRequestPrintData), notice, printDataRequest},
    {NAMED(onReturnPrintResult), notice, withEnum<&Delegate::onEmvDeviceReturnPrintResult>},
    {NAMED(onWaitingReprintOrPrintNext), notice, plain<&Delegate::onEmvDeviceWaitingReprintOrPrintNext>},
    {NAMED(onPrintDataEnd), result, plain<&Delegate::onEmvDevicePrintDataEnd>},
    {NAMED(onPrintDataCancelled), result, plain<&Delegate::onEmvDevicePrintDataCancelled>},
    {NAMED(onAudioInterrupted), notice, plain<&Delegate::onEmvDeviceAudioInterrupted>},
    {NAMED(onAudioNoDeviceDetected), notice, plain<&Delegate::onEmvDeviceNoDeviceDetected>},
    {NAMED(onAudioPlugged), notice, plain<&Delegate::onEmvDeviceDevicePlugged>},
    {NAMED(onAudioUnplugged), notice, plain<&Delegate::onEmvDeviceDeviceUnplugged>},
    {NAMED(onBTv2DeviceListRefresh), notice, withDevices<&Delegate::onEmvDeviceBTv2DeviceListRefresh>},
    {NAMED(onBTv2Connected), notice, btV2Connected},
    {NAMED(onBTv2Disconnected), notice, plain<&Delegate::onEmvDeviceBTv2Disconnected>},
    {NAMED(onBTv2ScanTimeout), notice, plain<&Delegate::onEmvDeviceBTv2ScanTimeout>},
    {NAMED(onBTv4DeviceListRefresh), notice, withDevices<&Delegate::onEmvDeviceBTv4DeviceListRefresh>},
    {NAMED(onBTv4Connected), notice, btV4Connected},
    {NAMED(onBTv4Disconnected), notice, plain<&Delegate::onEmvDeviceBTv4Disconnected>},
    {NAMED(onBTv4ScanTimeout), notice, plain<&Delegate::onEmvDeviceBTv4ScanTimeout>},
    {NAMED(onBTv4ConnectTimeout), notice, plain<&Delegate::onEmvDeviceBTv4ConnectTimeout>},
    {NAMED(onRequestEnableBluetoothInSettings), notice, plain<&Delegate::onEmvDeviceRequestEnableBluetoothInSettings>},
});
#undef NAMED

// Runs at compile time over the rows that exist. If the first two rows were swapped, index 0 would
// hold onError, whose value is 1, and the result would be false.
constexpr bool isInEnumeratorOrder() {
  for (std::size_t i = 0; i < kCallbacks.size(); ++i) {
    if (kCallbacks[i].name != static_cast<CallbackName>(i)) return false;
  }
  return true;
}
// Stops the build when a row is out of place, since callbackRow would otherwise return another
// event's row without a sign. It does not notice enumerators added at the end without a row.
static_assert(isInEnumeratorOrder());

}  // namespace

// Uses the enumerator's value as the index. A value beyond the last row makes at() throw
// std::out_of_range. The returned reference stays valid for the whole run, as the table is static.
const CallbackRow& callbackRow(CallbackName name) { return kCallbacks.at(static_cast<std::size_t>(name)); }

// The view points to a string literal, so a caller may keep it without copying.
std::string_view eventName(CallbackName name) { return callbackRow(name).eventName; }

}  // namespace tessaro::navok
