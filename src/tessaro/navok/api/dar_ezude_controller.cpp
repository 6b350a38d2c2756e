/*
 * Passes the application's requests on to an engine and routes the engine's events back through a
 * dispatcher that holds the application's delegate. Operations mostly reach the engine through
 * `logged`, which writes the debug line first; a few call it directly and leave no line here. Card
 * checks, transaction starts and amounts that carry caller data have their mode and type brought
 * into range on the way. The controller itself keeps just the engine reference and the shared
 * dispatcher, and the delegate and the debug flag live in the latter. `setDelegate` connects
 * dispatcher and engine, so it has to come before any request whose answer matters.
 */
#include "tessaro/navok/api/dar_ezude_controller.h"

#include <fmt/format.h>

#include "tessaro/navok/api/callback_dispatcher.h"
#include "tessaro/navok/engine/emv_device_controller.h"
#include "tessaro/navok/engine/input.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {
namespace {

/// In seconds, for the card check and for each phase of a transaction.
constexpr int kDefaultTimeout = 120;

// Tests the range 0 to `last`, not whether the number has an enumerator. With `last` at 3, a 3 is
// kept, while 4 and -1 become `otherwise`. An entry in which `intOf` finds no number is left as it
// is, so no default is added here.
template <typename Enum>
void confine(Value& data, std::string_view key, Enum last, Enum otherwise) {
  const auto number = intOf(data[key]);
  if (number) data.set(key, *number >= 0 && *number <= static_cast<int>(last) ? *number : static_cast<int>(otherwise));
}

// A "checkCardMode" of 7 becomes 3, `swipeOrInsert`, and a "transactionType" of 9 becomes 0,
// `sale`. Types such as 1 or 7 have no enumerator but lie within 0 to 8, so they pass unchanged.
Value normalised(Value data) {
  confine(data, "checkCardMode", CheckCardMode::swipeOrInsert, CheckCardMode::swipeOrInsert);
  confine(data, "transactionType", TransactionType::last, TransactionType::sale);
  return data;
}

// Gives the five phases 120 seconds each. An `emvOption` other than 1 is sent as 0, so 2 starts
// the same transaction as 0.
Value defaultStart(int emvOption) {
  return Value::Map{{"checkCardTimeout", kDefaultTimeout},         {"setAmountTimeout", kDefaultTimeout},
                    {"selectApplicationTimeout", kDefaultTimeout}, {"onlineProcessTimeout", kDefaultTimeout},
                    {"finalConfirmTimeout", kDefaultTimeout},      {"emvOption", emvOption == 1 ? 1 : 0}};
}

}  // namespace

// The object is allocated and never deleted, so no destructor runs at process exit while another
// thread may still be calling. The static is initialised once, on the first call, even if several
// threads arrive together.
DarEzudeController& DarEzudeController::sharedController() {
  static auto& instance = *new DarEzudeController(EmvDeviceController::sharedController());
  return instance;
}

// The dispatcher exists from the start, so the delegate and the debug flag can be set and read at
// any time. The engine does not receive it until `setDelegate` attaches a live delegate.
DarEzudeController::DarEzudeController(EmvDeviceController& engine)
    : engine_(engine), dispatcher_(std::make_shared<CallbackDispatcher>()) {}

// Called as the first half of a chained expression, so the line is written before the engine
// starts the operation. It contains the operation's name and no arguments, which keeps PINs, keys
// and card data out of this line; keep it so when adding operations. It is const, yet returns a
// mutable engine, because the member is a reference.
EmvDeviceController& DarEzudeController::logged(std::string_view operation) const {
  if (isDebugLogEnabled())
    platform::console::write(fmt::format("🔵DarEzudeController <-[DarEzudeController {}]> ", operation));
  return engine_;
}

// A delegate whose object is already destroyed counts as an empty pointer and takes the detaching
// path.
void DarEzudeController::setDelegate(std::weak_ptr<DarEzudeControllerDelegate> delegate) {
  EmvDeviceController& engine = logged("setDelegate:");
  // Has to be read before the move below, which leaves `delegate` empty and would make each call
  // look like a detachment.
  const bool isAttaching = !delegate.expired();
  // The dispatcher learns of the change before the engine does. On attaching, an event finds the
  // new delegate in place; on detaching, events raised by the reset no longer find the old one.
  dispatcher_->delegate.set(std::move(delegate));
  if (isAttaching) return engine.setDelegate(dispatcher_);
  engine.resetEmvDeviceController(true);
  engine.setDelegate({});
}

// Gives null once the application has destroyed its delegate. A caller that keeps the result keeps
// the delegate alive.
std::shared_ptr<DarEzudeControllerDelegate> DarEzudeController::delegate() const {
  return dispatcher_->delegate.get().lock();
}

void DarEzudeController::setDebugLogEnabled(bool isEnabled) { dispatcher_->isDebugLogEnabled = isEnabled; }

bool DarEzudeController::isDebugLogEnabled() const { return dispatcher_->isDebugLogEnabled; }

// Sets a switch of the engine, independent of the flag that `logged` tests.
void DarEzudeController::setStateChangeDebugLogEnabled(bool isEnabled) {
  engine_.setStateChangeDebugLogEnabled(isEnabled);
}

void DarEzudeController::setDetectDeviceChange(bool isOn) {
  logged("setDetectDeviceChange:").setDetectDeviceChange(isOn);
}

bool DarEzudeController::startAudio() { return logged("startAudio").startAudio(); }

void DarEzudeController::stopAudio() { logged("stopAudio").stopAudio(); }

bool DarEzudeController::isDevicePresent() const { return logged("isDevicePresent").isDevicePresent(); }

bool DarEzudeController::isAllowMicrophoneUsage() const {
  return logged("isAllowMicrophoneUsage").isAllowMicrophoneUsage();
}

// The public enumeration has three states, so `printing` is reported as `waitingForResponse`: the
// reader is busy in both cases.
DarEzudeControllerState DarEzudeController::getDarEzudeControllerState() const {
  switch (logged("getDarEzudeControllerState").getEmvDeviceControllerState()) {
    case ControllerState::idle:
      return DarEzudeControllerState::idle;
    case ControllerState::waitingForResponse:
    case ControllerState::printing:
      return DarEzudeControllerState::waitingForResponse;
    // Leaves the switch for the return below, which also serves as the answer for a value outside
    // the enumerators. Without a default label, compilers can warn when a new engine state is not
    // handled here.
    case ControllerState::commLinkUninitialized:
      break;
  }
  return DarEzudeControllerState::commLinkUninitialized;
}

CommunicationMode DarEzudeController::getCurrentCommMode() const { return engine_.getCurrentCommMode(); }

void DarEzudeController::resetDarEzudeControllerState() {
  logged("resetDarEzudeControllerState").resetEmvDeviceControllerState();
}

// Passes false, unlike `resetProductInfo`, so the engine keeps its knowledge of the plugged
// reader.
void DarEzudeController::resetDarEzudeController() {
  logged("resetDarEzudeController").resetEmvDeviceController(false);
}

void DarEzudeController::resetProductInfo() { engine_.resetEmvDeviceController(true); }

void DarEzudeController::releaseDarEzudeController() {
  logged("releaseDarEzudeController").releaseEmvDeviceController();
}

// Puts this layer's own prefix before the engine's number: an engine build of "7" would give
// "W142.7".
std::string DarEzudeController::getApiBuildNumber() const { return "W142." + engine_.getApiBuildNumber(); }

Value DarEzudeController::getIntegratedApiVersion() { return Value::Map{{"DarEzude", getApiVersion()}}; }

// Needs an instance, unlike the version above, because part of the build number comes from the
// engine.
Value DarEzudeController::getIntegratedApiBuildNumber() const { return Value::Map{{"DarEzude", getApiBuildNumber()}}; }

void DarEzudeController::isDeviceHere() { logged("isDeviceHere").isDeviceHere(); }

void DarEzudeController::getDeviceInfo() { logged("getDeviceInfo").getDeviceInfo(); }

void DarEzudeController::getKsn() { logged("getKsn").getKsn(); }

// Mode 0 is `swipe`. The map is built from constants that are in range, so it skips `normalised`.
void DarEzudeController::checkCard() {
  logged("checkCard").checkCard(Value::Map{{"checkCardMode", 0}, {"checkCardTimeout", kDefaultTimeout}});
}

void DarEzudeController::checkCard(const Value& data) { logged("checkCard:").checkCard(normalised(data)); }

void DarEzudeController::cancelCheckCard() { logged("cancelCheckCard").cancelCheckCard(); }

void DarEzudeController::getEmvCardData() { logged("getEmvCardData").getEmvCardData(Value::Map()); }

void DarEzudeController::getEmvCardNumber() { logged("getEmvCardNumber").getEmvCardNumber(Value::Map()); }

void DarEzudeController::getEmvCardBalance(const Value& data) { logged("getEmvCardBalance:").getEmvCardBalance(data); }

void DarEzudeController::getEmvTransactionLog(const Value& data) {
  logged("getEmvTransactionLog:").getEmvTransactionLog(data);
}

void DarEzudeController::getEmvLoadLog(const Value& data) { logged("getEmvLoadLog:").getEmvLoadLog(data); }

void DarEzudeController::startEmv(int emvOption) { logged("startEmv:").startEmvWithData(defaultStart(emvOption)); }

// Starts from the same defaults as the other overload and adds the time as given, without checking
// its format.
void DarEzudeController::startEmv(int emvOption, std::string_view terminalTime) {
  Value data = defaultStart(emvOption);
  data.set("terminalTime", terminalTime);
  logged("startEmv:terminalTime:").startEmvWithData(data);
}

// Adds no default timeouts, unlike the two `startEmv` overloads. A key the caller omits is also
// absent from what the engine receives.
void DarEzudeController::startEmvWithData(const Value& data) {
  logged("startEmvWithData:").startEmvWithData(normalised(data));
}

// The result is the engine's own answer to the amount.
bool DarEzudeController::setAmount(std::string_view amount, std::string_view cashbackAmount,
                                   std::string_view currencyCode, TransactionType transactionType) {
  // The type is stored as an int so that `confine` can read it as a number. An enum variable can
  // hold a value beyond `last` after a cast, and such a type is sent as `sale`.
  const Value::Map data{{"amount", amount},
                        {"cashbackAmount", cashbackAmount},
                        {"currencyCode", currencyCode},
                        {"transactionType", static_cast<int>(transactionType)}};
  return logged("setAmount:cashbackAmount:currencyCode:transactionType:").setAmount(normalised(data));
}

void DarEzudeController::cancelSetAmount() { logged("cancelSetAmount").cancelSetAmount(); }

void DarEzudeController::selectApplication(int index) { logged("selectApplication:").selectApplication(index); }

void DarEzudeController::cancelSelectApplication() { logged("cancelSelectApplication").cancelSelectApplication(); }

void DarEzudeController::sendTerminalTime(std::string_view terminalTime) {
  logged("sendTerminalTime:").sendTerminalTime(terminalTime);
}

void DarEzudeController::sendPinEntryResult(std::string_view pin) {
  logged("sendPinEntryResult:").sendPinEntryResult(pin);
}

void DarEzudeController::cancelPinEntry() { logged("cancelPinEntry").cancelPinEntry(); }

void DarEzudeController::bypassPinEntry() { logged("bypassPinEntry").bypassPinEntry(); }

void DarEzudeController::sendVerifyIDResult(bool isVerified) {
  logged("sendVerifyIDResult:").sendVerifyIDResult(isVerified);
}

void DarEzudeController::sendFinalConfirmResult(bool isConfirmed) {
  logged("sendFinalConfirmResult:").sendFinalConfirmResult(isConfirmed);
}

void DarEzudeController::sendServerConnectivity(bool isConnected) {
  logged("sendServerConnectivity:").sendServerConnectivity(isConnected);
}

void DarEzudeController::sendOnlineProcessResult(std::string_view tlv) {
  logged("sendOnlineProcessResult:").sendOnlineProcessResult(tlv);
}

void DarEzudeController::powerOnIcc() { logged("powerOnIcc").powerOnIcc(); }

void DarEzudeController::powerOffIcc() { logged("powerOffIcc").powerOffIcc(); }

// Shares one engine call with the padded form below. This one states the length and leaves
// `isPkcs7Padded` at its default; the other sets the flag and leaves `apduLength` at its default.
// The text is copied into the request, so the caller's view need not outlive the call.
void DarEzudeController::sendApdu(std::string_view apdu, int apduLength) {
  logged("sendApdu:apduLength:").sendApdu({.apdu = std::string(apdu), .apduLength = apduLength});
}

void DarEzudeController::sendApduWithPkcs7Padding(std::string_view apdu) {
  logged("sendApduWithPkcs7Padding:").sendApdu({.apdu = std::string(apdu), .isPkcs7Padded = true});
}

void DarEzudeController::powerOnNfc(std::string_view pollingData) { logged("powerOnNfc:").powerOnNfc(pollingData); }

void DarEzudeController::powerOffNfc() { logged("powerOffNfc").powerOffNfc(); }

void DarEzudeController::nfcDataExchange(std::string_view data, int dataLength) {
  logged("nfcDataExchange:dataLength:").nfcDataExchange(data, dataLength);
}

void DarEzudeController::readFelicaCardData(std::string_view command) {
  logged("readFelicaCardData:").readFelicaCardData(command);
}

void DarEzudeController::zoderExchangeApdu(std::string_view apdu) {
  logged("zoderExchangeApdu:").zoderExchangeApdu(apdu);
}

void DarEzudeController::zoderBatchExchangeApdu(const Value& batch) {
  logged("zoderBatchExchangeApdu:").zoderBatchExchangeApdu(batch);
}

void DarEzudeController::encryptPin(const Value& data) { logged("encryptPin:").encryptPin(data); }

void DarEzudeController::encryptPin(std::string_view pin, std::string_view pan) {
  logged("encryptPin:pan:").encryptPin(pin, pan);
}

// Wraps the text as the "data" setting and uses the same engine call as `encryptDataWithSettings`,
// so a change to that call affects both.
void DarEzudeController::encryptData(std::string_view data) {
  logged("encryptData:").encryptDataWithSettings(Value::Map{{"data", data}});
}

void DarEzudeController::encryptDataWithSettings(const Value& settings) {
  logged("encryptDataWithSettings:").encryptDataWithSettings(settings);
}

void DarEzudeController::injectMasterKey(const Value& data) { logged("injectMasterKey:").injectMasterKey(data); }

void DarEzudeController::readTerminalSetting(std::string_view tags) {
  logged("readTerminalSetting:").readTerminalSetting(tags);
}

void DarEzudeController::updateTerminalSetting(std::string_view tlv) {
  logged("updateTerminalSetting:").updateTerminalSetting(tlv);
}

void DarEzudeController::getCAPKList() { logged("getCAPKList").getCAPKList(); }

void DarEzudeController::getCAPKDetail(std::string_view location) {
  logged("getCAPKDetail:").getCAPKDetail(Value::Map{{"location", location}});
}

void DarEzudeController::findCAPKLocation(const Value& data) { logged("findCAPKLocation:").findCAPKLocation(data); }

void DarEzudeController::updateCAPK(const CAPK& capk) { logged("updateCAPK:").updateCAPK(capk); }

void DarEzudeController::getEmvReportList() { logged("getEmvReportList").getEmvReportList(); }

void DarEzudeController::getEmvReport(std::string_view applicationIndex) {
  logged("getEmvReport:").getEmvReport(applicationIndex);
}

// Returns its result directly, as do the three helpers below, so no delegate is needed to receive
// it.
Value DarEzudeController::decodeTlv(std::string_view tlv) const { return logged("decodeTlv:").decodeTlv(tlv); }

std::string DarEzudeController::zoderGetIccData(std::string_view tlv) const {
  return logged("zoderGetIccData:").zoderGetIccData(tlv);
}

std::string DarEzudeController::encrypt_TDES(std::string_view data, std::string_view key, bool isCBC) const {
  return logged("encrypt_TDES:keyString:isCBC:").encrypt_TDES(data, key, isCBC);
}

std::string DarEzudeController::decrypt_TDES(std::string_view data, std::string_view key, bool isCBC) const {
  return logged("decrypt_TDES:keyString:isCBC:").decrypt_TDES(data, key, isCBC);
}

// The three firmware update calls go straight to the engine and write no debug line here.
std::shared_ptr<OTAController> DarEzudeController::getOTAController() const { return engine_.getOTAController(); }

void DarEzudeController::setOTAController(std::shared_ptr<OTAController> controller) {
  engine_.setOTAController(std::move(controller));
}

void DarEzudeController::sendOTACommand(const Value& command) { engine_.sendOTACommand(command); }

// Compares the whole name including its version, so a name ending in "_1.0.1" gives false.
bool DarEzudeController::validateNKDeviceController(const Value& data) {
  return data["otaControllerName"] == "NKDeviceOTAController_1.0.0";
}

Value IntegratedAPI_Configuration::getIntegratedApiVersion() { return DarEzudeController::getIntegratedApiVersion(); }

// Goes through the shared controller, and so creates it if nothing has used it yet.
Value IntegratedAPI_Configuration::getIntegratedApiBuildNumber() {
  return DarEzudeController::sharedController().getIntegratedApiBuildNumber();
}

}  // namespace tessaro::navok
