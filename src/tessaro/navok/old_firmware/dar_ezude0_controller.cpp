/*
 * Turns the application's calls into commands for the reader. Simple calls hand a payload straight
 * to the session's requests; the others first ask whether they may send, check their input, store
 * what the later steps need in the session's state, and then send. Bad input is not thrown but
 * reported through the session, and nothing is sent. Results do not come back from these methods:
 * the reader's answers are decoded elsewhere and reach the application through the delegate,
 * guided by the flags stored here.
 */
#include "tessaro/navok/old_firmware/dar_ezude0_controller.h"

#include <cstdio>

#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/old_firmware/payloads.h"
#include "tessaro/navok/old_firmware/session.h"
#include "tessaro/navok/transport/conversions.h"
#include "tessaro/platform/device/files.h"

namespace tessaro::navok {
namespace {

using old_firmware::Call;
using old_firmware::CommandId;
using old_firmware::request;
using old_firmware::Session;

// The cancel codes are one-byte payloads that go out under the same command as the real answer.
constexpr std::uint8_t kAmountCancelled = 0xF4;
constexpr std::uint8_t kApplicationCancelled = 0x00;
constexpr std::uint8_t kPinCancelled = 0xFE;
constexpr std::uint8_t kPinBypassed = 0xFF;
// Stands beside the 0 and 1 of `decision`, which the same command carries for yes and no.
constexpr std::uint8_t kReferralCancelled = 0x02;
constexpr GlobalEmvEnum kReferralDeclined{99};
constexpr int kLongestApdu = 0xFFFF;
/// Of several amounts refused within this time, only the last is reported.
constexpr auto kRefusedAmountDelay = 30ms;

/// Zero means yes.
Bytes decision(bool isYes) { return {static_cast<std::uint8_t>(isYes ? 0x00 : 0x01)}; }

Fault badFormat(std::string_view detail, bool returnsToIdle) {
  return {GlobalEmvEnum::invalidDataFormat,
          "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: " + std::string(detail), returnsToIdle};
}

// Methods that store something for a command ask this first, so that a refused command does not
// overwrite flags, time-outs or amounts that are still in use.
bool maySend(Session& session) { return session.requests.isPassedCheckingBeforeSendCommand(); }

void sendWithFreshHistory(Session& session, CommandId id, std::string_view data) {
  if (!maySend(session)) return;
  session.transport().clearCommandHistory();
  session.sender.send(id, request(hexStringToBytes(data)));
}

/// False if the time-out was refused.
bool takeCheckCardTimeout(Session& session, const Value& settings) {
  const auto timeout = old_firmware::checkCardTimeout(settings);
  if (!timeout) {
    session.report(timeout.error());
    return false;
  }
  // Stored only once it is known to be valid; a refused time-out leaves the earlier one in place.
  session.state.tempCheckCardTimeout = *timeout;
  return true;
}

void requestCardData(Session& session, const Value& settings, bool wantsOnlyNumber) {
  if (!maySend(session)) return;
  session.transport().clearCommandHistory();
  if (!takeCheckCardTimeout(session, settings)) return;
  // Written on each request, also when false, so that a number request that was never answered
  // cannot turn this one's full data into a card number. `Decoder::onEmvCardData` reads and clears
  // it.
  session.state.isUsingGetEmvCardNumber = wantsOnlyNumber;
  session.sender.send(CommandId::getEmvCardData, request());
}

/// The reader takes a length of zero to ask for padding.
void exchangeApdu(Session& session, std::string_view apdu, int length, bool isPadded) {
  if (!maySend(session)) return;
  session.state.isSendApduWithPkcs7 = isPadded;
  // The length goes first, in two bytes with the high one in front: 5 becomes 00 05, followed by
  // the bytes of the APDU.
  session.sender.send(CommandId::apdu, ByteWriter{}.u16be(length).bytes(hexStringToBytes(apdu)).take());
}

}  // namespace

DarEzude0Controller::DarEzude0Controller(std::shared_ptr<Transport> transport, std::weak_ptr<EngineHost> host)
    : session_(std::make_shared<Session>(std::move(transport), std::move(host))) {
  session_->initAllObject();
}

void DarEzude0Controller::setDelegate(std::weak_ptr<DarEzude0ControllerDelegate> delegate) {
  session_->setDelegate(std::move(delegate));
}

void DarEzude0Controller::setDetectDeviceChange(bool isOn) { session_->detectDeviceChange = isOn; }

void DarEzude0Controller::takeOverTransport() { session_->updateAudioSetting(); }

void DarEzude0Controller::abandonWork() { session_->abandonWork(); }

void DarEzude0Controller::resetDarEzude0Controller() { session_->resetDarEzude0Controller(); }

void DarEzude0Controller::releaseAudioResource() { session_->releaseAudioResource(); }

void DarEzude0Controller::releaseDarEzude0Controller() {
  session_->stopAudio();
  releaseAudioResource();
}

bool DarEzude0Controller::isDevicePresent() const { return session_->transport().isDevicePresent(); }

bool DarEzude0Controller::isAllowMicrophoneUsage() const { return session_->transport().isAllowMicrophoneUsage(); }

std::string_view DarEzude0Controller::getControllerStateString(ControllerState state) {
  if (state == ControllerState::commLinkUninitialized) return "AudioStopped";
  // The qualification is needed: without it the name would mean this very method, which would then
  // call itself.
  return state == ControllerState::printing ? "Uncatched State" : navok::getControllerStateString(state);
}

bool DarEzude0Controller::redirectConsoleLogToDocumentFolder() {
  // Opening for appending keeps what earlier runs have logged. `freopen` closes the old stream
  // even if the new file cannot be opened, so after a false result stderr is no longer usable.
  return std::freopen((platform::documentsFolder() / "console.log").c_str(), "a", stderr) != nullptr;
}

bool DarEzude0Controller::isCheckedDeviceCommandFormat(CommandId command) {
  return session_->requests.isCheckedDeviceCommandFormat(command);
}

// Gives the payload, or nothing for a refused amount. The refusal is then reported a little later,
// not before this method returns.
std::optional<Bytes> DarEzude0Controller::getAmountCommandData(const Value& amount) {
  auto payload = old_firmware::amountPayload(amount);
  if (payload) return std::move(*payload);
  Session& session = *session_;
  const Fault& fault = payload.error();
  // Only the report waits; the return to idle happens at once.
  if (fault.returnsToIdle) session.idle();
  // The fault is captured by value because the payload that holds it is gone when the call runs.
  // The session is captured by reference and must outlive the call, which sits in the session's
  // own agenda.
  session.agenda.schedule(Call::refusedAmount, platform::RunLoop::current(), kRefusedAmountDelay,
                          [&session, fault] { session.reportError(fault.type, fault.message); });
  return std::nullopt;
}

// True means that the amount was accepted, not that it was sent: without a request from the reader
// it is only kept for the start of a transaction.
bool DarEzude0Controller::setAmount(const Value& amount) {
  if (!maySend(*session_)) return false;
  auto payload = getAmountCommandData(amount);
  if (!payload) return false;
  // Comes after the amount has been checked, so a refused amount leaves the reader's request open
  // and another call can still answer it. Once answered, the flag is cleared and the next amount
  // counts as preset again.
  if (std::exchange(session_->state.isRequestSetAmountByDevice, false)) {
    session_->sender.send(CommandId::amount, std::move(*payload));
  } else {
    session_->state.presetAmount = std::move(payload);
  }
  return true;
}

void DarEzude0Controller::cancelSetAmount() { session_->requests.perform(CommandId::amount, {kAmountCancelled}); }

void DarEzude0Controller::getDeviceInfo() { session_->requests.getDeviceInfo(); }

void DarEzude0Controller::isDeviceHere() {
  if (!maySend(*session_)) return;
  // The probe is an ordinary request for device information, so the flag is what sets it apart
  // from a call of `getDeviceInfo`.
  session_->state.isGettingProductInfo = true;
  getDeviceInfo();
}

void DarEzude0Controller::getKsn() { session_->requests.perform(CommandId::getKsn, request()); }

void DarEzude0Controller::getEmvCardData() { getEmvCardData(Value()); }

void DarEzude0Controller::getEmvCardData(const Value& settings) { requestCardData(*session_, settings, false); }

void DarEzude0Controller::getEmvCardNumber() { requestCardData(*session_, Value(), true); }

void DarEzude0Controller::checkCard() { session_->requests.checkCard(); }

void DarEzude0Controller::checkCard(const Value& data) {
  // The order matters: if sending is not allowed, the time-out is neither checked nor stored.
  if (!maySend(*session_) || !takeCheckCardTimeout(*session_, data)) return;
  // The payload is built with the time-out stored just above. If it is refused, that time-out
  // stays stored although nothing is sent.
  auto payload = old_firmware::checkCardPayload(data, session_->state.tempCheckCardTimeout);
  if (!payload) return session_->report(payload.error());
  session_->requests.prepareCardCheck();
  session_->sender.send(CommandId::checkCard, std::move(*payload));
}

void DarEzude0Controller::cancelCheckCard() { session_->requests.perform(CommandId::cancelCheckCard, request()); }

void DarEzude0Controller::startEmv(GlobalEmvEnum option) { session_->requests.startEmv(option); }

// With a terminal time given, the transaction starts through the command that carries data, not
// through `CommandId::startEmv` as the name suggests.
void DarEzude0Controller::startEmv(GlobalEmvEnum option, std::string_view terminalTime) {
  if (!maySend(*session_)) return;
  const auto time = terminalTimeBytes(terminalTime);
  // Checked before the transaction is prepared, so a bad time leaves the state as it was.
  if (!time) return session_->report(badFormat("Invalid terminal time.", true));
  auto& state = session_->state;
  session_->requests.prepareTransaction();
  state.answersTimeAndConnectivity = true;
  state.isDeviceRequireLowOutputFreq = false;
  state.tempEmvOption = option;
  state.tempTerminalTime = time;
  // An amount preset by `setAmount` travels along with the option and the time.
  session_->sender.send(CommandId::startEmvWithData, old_firmware::startPayload(option, *time, state.presetAmount));
}

void DarEzude0Controller::startEmvWithData(const Value& data) {
  if (!maySend(*session_)) return;
  auto& state = session_->state;
  // All the input is checked in this one step, before any state changes, so a refusal has nothing
  // to undo.
  auto start = old_firmware::startWithData(data, state.presetAmount);
  if (!start) return session_->report(start.error());
  session_->requests.prepareTransaction();
  state.isDeviceRequireLowOutputFreq = false;
  state.tempEmvOption = start->plainOption;
  state.tempTerminalTime = start->terminalTime;
  state.tempCheckCardTimeout = start->checkCardTimeout;
  // The payload is moved out last, after the other parts of `start` have been copied into the
  // state.
  session_->sender.send(CommandId::startEmvWithData, std::move(start->payload));
}

void DarEzude0Controller::sendTerminalTime(std::string_view digits) {
  const auto time = terminalTimeBytes(digits);
  if (!time) return session_->report(badFormat("Invalid terminal time.", true));
  session_->requests.perform(CommandId::terminalTime, *time);
}

// The index counts from zero and must lie within the list the reader last offered.
void DarEzude0Controller::selectApplication(int index) {
  if (!maySend(*session_)) return;
  if (index < 0 || index >= session_->state.numOfApplicationList) {
    return session_->report(Fault{GlobalEmvEnum::inputValueOutOfRange, std::string(kValueOutOfRange), true});
  }
  // With the count at zero, a second choice from the same list is refused as out of range.
  session_->state.numOfApplicationList = 0;
  // The reader counts from one, as zero is the code for cancelling: of three applications, index 2
  // is sent as 3, and index 3 is refused above.
  session_->sender.send(CommandId::applicationChoice, {static_cast<std::uint8_t>(index + 1)});
}

void DarEzude0Controller::cancelSelectApplication() {
  if (!maySend(*session_)) return;
  // Cancelling uses up the list just as a choice does.
  session_->state.numOfApplicationList = 0;
  session_->sender.send(CommandId::applicationChoice, {kApplicationCancelled});
}

void DarEzude0Controller::sendPinEntryResult(std::string_view digits) {
  session_->requests.perform(CommandId::pin, hexStringToBytes(convertIntToByteString_OneDigitToOneByte(digits)));
}

void DarEzude0Controller::cancelPinEntry() { session_->requests.perform(CommandId::pin, {kPinCancelled}); }

void DarEzude0Controller::bypassPinEntry() { session_->requests.perform(CommandId::pin, {kPinBypassed}); }

void DarEzude0Controller::sendVerifyIDResult(bool isVerified) {
  session_->requests.perform(CommandId::verifyId, decision(isVerified));
}

void DarEzude0Controller::sendFinalConfirmResult(bool isConfirmed) {
  session_->requests.perform(CommandId::finalConfirm, decision(isConfirmed));
}

void DarEzude0Controller::sendServerConnectivity(bool isConnected) {
  session_->requests.perform(CommandId::connectivity, decision(isConnected));
}

void DarEzude0Controller::sendReferProcessResult(GlobalEmvEnum result) {
  // Any result other than 99 counts as yes.
  session_->requests.perform(CommandId::referralResult, decision(result != kReferralDeclined));
}

void DarEzude0Controller::cancelReferProcess() {
  session_->requests.perform(CommandId::referralResult, {kReferralCancelled});
}

void DarEzude0Controller::sendOnlineProcessResult(std::string_view tlv) {
  if (!maySend(*session_)) return;
  const Bytes result = hexStringToBytes(tlv);
  session_->state.tempOnlineProcessResult = result;
  // The bytes are copied, not moved, as the state keeps them too.
  session_->sender.send(CommandId::onlineResult, result);
}

void DarEzude0Controller::powerOnIcc() {
  if (!maySend(*session_)) return;
  session_->state.ignoreCmdArray.clear();
  session_->sender.send(CommandId::powerOnIcc, request());
}

void DarEzude0Controller::powerOffIcc() { session_->requests.perform(CommandId::powerOffIcc, request()); }

void DarEzude0Controller::sendApdu(std::string_view apdu, int apduLength) {
  // The upper limit is what fits the two length bytes, and an odd number of digits cannot form
  // whole bytes. The length is not compared with the text. Zero passes, and since the padding flag
  // then stays off, `Decoder::onApduResult` has only the header bits to tell a padded answer by.
  if (apduLength < 0 || apduLength > kLongestApdu || apdu.size() % 2 != 0) {
    return session_->report(badFormat("Invalid APDU length.", false));
  }
  exchangeApdu(*session_, apdu, apduLength, false);
}

void DarEzude0Controller::sendApduWithPkcs7Padding(std::string_view apdu) { exchangeApdu(*session_, apdu, 0, true); }

void DarEzude0Controller::powerOnNfc(std::string_view pollingData) {
  session_->requests.perform(CommandId::powerOnNfc, request(hexStringToBytes(pollingData)));
}

void DarEzude0Controller::powerOffNfc() { session_->requests.perform(CommandId::powerOffNfc, request()); }

void DarEzude0Controller::nfcDataExchange(std::string_view data, int dataLength) {
  // Sent as the fast exchange, whose row in the command table allows two resends instead of six
  // and sets no limit on the wait for the result.
  session_->requests.perform(CommandId::fastNfcExchange,
                             request(ByteWriter{}.u16be(dataLength).bytes(hexStringToBytes(data)).take()));
}

void DarEzude0Controller::readFelicaCardData(std::string_view command) {
  if (!maySend(*session_)) return;
  // Two digits make a byte, so an odd number of them is refused before the conversion.
  if (command.size() % 2 != 0) return session_->report(badFormat("Invalid byte length.", true));
  session_->sender.send(CommandId::readFelica, request(hexStringToBytes(command)));
}

void DarEzude0Controller::zoderExchangeApdu(std::string_view apdu) {
  session_->requests.perform(CommandId::zoderApdu, old_firmware::zoderPayload(apdu));
}

void DarEzude0Controller::zoderBatchExchangeApdu(const std::vector<ZoderBatchEntry>& batch) {
  if (!maySend(*session_)) return;
  // Replaces the whole batch, so entries and answers left over from an earlier one are dropped.
  // The entries are copied, and the caller's vector need not live on.
  session_->state.batch = {.entries = {batch.begin(), batch.end()}};
  // Starts the batch only; the remaining entries follow from `Decoder::onZoderResult` as the
  // answers come in.
  session_->requests.sendOneCommandFromBatch();
}

void DarEzude0Controller::encryptPin(std::string_view pinDigits, std::string_view panDigits) {
  session_->requests.perform(CommandId::encryptPin, old_firmware::encryptPinPayload(pinDigits, panDigits));
}

void DarEzude0Controller::encryptData(std::string_view data) {
  session_->requests.upload(CommandId::encryptData, hexStringToBytes(data));
}

void DarEzude0Controller::readTerminalSetting(std::string_view tags) {
  // Like an update, a read clears the command history before it is sent, but only if sending is
  // allowed.
  sendWithFreshHistory(*session_, CommandId::readSetting, tags);
}

void DarEzude0Controller::updateTerminalSetting(std::string_view tlv) {
  sendWithFreshHistory(*session_, CommandId::updateSetting, tlv);
}

// The key and report commands from here on have no waiting rule of their own in the command table,
// so they get six resends and no limit on the wait for the result.
void DarEzude0Controller::getCAPKList() { session_->requests.perform(CommandId::getCapkList, request()); }

void DarEzude0Controller::getCAPKDetail(ByteView tlv) {
  session_->requests.perform(CommandId::getCapkDetail, request(tlv));
}

void DarEzude0Controller::findCAPKLocation(ByteView tlv) {
  session_->requests.perform(CommandId::findCapk, request(tlv));
}

void DarEzude0Controller::updateCAPK(ByteView tlv) { session_->requests.upload(CommandId::updateCapk, tlv); }

void DarEzude0Controller::getEmvReportList() { session_->requests.perform(CommandId::getReportList, request()); }

void DarEzude0Controller::getEmvReport(ByteView tlv) { session_->requests.perform(CommandId::getReport, request(tlv)); }

}  // namespace tessaro::navok
