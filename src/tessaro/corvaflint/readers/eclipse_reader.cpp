/*
 * Takes hold of the shared reader API, probes for a device and turns the API's link events into
 * delegate calls. A probe registers this object with the API, lets kPowerUpTime pass and then asks
 * whether a device is there; onDeviceHere takes the answer. holdsApi_ marks the span between
 * createReader and releaseApi. Key updates run as a chain over capkUpdates_ and capkIndex_, in
 * which each good reply sends the next key. Errors and a lost link go on to the base class, which
 * ends the transaction.
 */
#include "tessaro/corvaflint/readers/eclipse_reader.h"

#include <utility>

#include "tessaro/corvaflint/rest/log.h"
#include "tessaro/navok/api/dar_ezude_controller.h"

namespace tessaro::corvaflint {
namespace {

using Api = navok::DarEzudeController;

constexpr auto kPowerUpTime = 500ms;

}  // namespace

// The API was given a weak pointer, which has expired by the time this runs, so a delegate still
// found there belongs to another object and its hold must be left alone.
CFTEclipseReader::~CFTEclipseReader() {
  // A successor may have taken the API over.
  if (holdsApi_ && !Api::sharedController().delegate()) releaseApi();
}

void CFTEclipseReader::checkForAttach() {
  createReader();
  // The callback carries a bare this. releaseApi cancels the timer, so no question goes out once
  // the hold is given up.
  presenceCheck_ = platform::RunLoop::main().postAfter(kPowerUpTime, [this] { isDeviceHere(); });
}

void CFTEclipseReader::createReader() {
  holdsApi_ = true;
  Api& api = Api::sharedController();
  api.setDelegate(weak_from_this());
  api.setDetectDeviceChange(true);
  api.startAudio();
  api.setDebugLogEnabled(false);
}

void CFTEclipseReader::isDeviceHere() {
  commands().send([](Api& api) { api.isDeviceHere(); });
}

void CFTEclipseReader::destroy() {
  releaseApi();
  readerLost();
}

void CFTEclipseReader::releaseApi() {
  presenceCheck_.cancel();
  // Clearing the flag while testing it makes a second release harmless, as when destroy is
  // followed by the destructor.
  if (!std::exchange(holdsApi_, false)) return;
  Api& api = Api::sharedController();
  api.stopAudio();
  api.setDelegate({});
  api.releaseDarEzudeController();
}

void CFTEclipseReader::onDeviceHere(bool isHere) {
  printLog({"-[CFTEclipseReader onDeviceHere:]", " isHere: ", upperYesOrNo(isHere)});
  delegate().tell(&EclipseDelegate::readerAttached);
  // An answer that arrives after the release still counts as readerAttached, but says nothing
  // about a connection.
  if (!holdsApi_) return;
  if (!isHere) {
    // The hold is gone before the delegate hears of the failure, so a new checkForAttach made in
    // response is not torn down by this destroy.
    destroy();
    return delegate().tell(&EclipseDelegate::eclipseConnected, false, kReaderNotFound.error());
  }
  commands().send([](Api& api) { api.getDeviceInfo(); });
  delegate().tell(&EclipseDelegate::eclipseConnected, true, std::nullopt);
}

// The API stays held here, unlike in destroy, so a later onDevicePlugged can still arrive and
// start a new probe.
void CFTEclipseReader::onDeviceUnplugged() {
  delegate().tell(&EclipseDelegate::eclipseDisconnected);
  readerLost();
}

void CFTEclipseReader::onReturnDeviceInfo(const Value& deviceInfo) {
  printLog({"-[CFTEclipseReader onReturnDeviceInfo:]", " - ", deviceInfo.description()});
}

void CFTEclipseReader::onReturnKsn(const Value& ksns) {
  delegate().tell(&EclipseDelegate::eclipseSerialNumber, ksns["trackKsn"].text());
}

void CFTEclipseReader::onBatteryLow(navok::BatteryStatus status) {
  printLog({"-[CFTEclipseReader onBatteryLow:]",
            " Battery status: ", status == navok::BatteryStatus::low ? "Low" : "Critically low"});
  delegate().tell(&EclipseDelegate::eclipseBatteryLow);
}

void CFTEclipseReader::onError(navok::ErrorType errorType, const std::string& errorMessage) {
  printLog({"-[CFTEclipseReader onError:errorMessage:]", " Message: ", errorMessage});
  const int code = kEclipseErrorBase + static_cast<int>(errorType);
  // The message text decides, not errorType. Both texts report the connection as down, but this
  // one alone marks the link as dead, which spares readerFailed the wait for the card to come out.
  const bool isLinkDead = errorMessage == "ErrorType_CommLinkUninitialized";
  if (isLinkDead || errorMessage == "ErrorType_IllegalStateException") {
    delegate().tell(&EclipseDelegate::eclipseConnected, false,
                    makeError(code, isLinkDead ? "Reader not initialized" : "Reader in illegal state"));
  }
  readerFailed(makeError(code, errorMessage), isLinkDead);
}

void CFTEclipseReader::onNoDeviceDetected() { printLog({"-[CFTEclipseReader onNoDeviceDetected]"}); }
void CFTEclipseReader::onInterrupted() { printLog({"-[CFTEclipseReader onInterrupted]"}); }
void CFTEclipseReader::onOnlineProcessDataDetected() { printLog({"-[CFTEclipseReader onOnlineProcessDataDetected]"}); }

void CFTEclipseReader::onReturnCancelCheckCardResult(bool isSuccess) {
  printLog({"-[CFTEclipseReader onReturnCancelCheckCardResult:]", " Is success: ", upperYesOrNo(isSuccess)});
}

void CFTEclipseReader::capkList() {
  commands().send([](Api& api) { api.getCAPKList(); });
}

void CFTEclipseReader::onReturnCAPKList(const std::vector<navok::CAPK>& capks) {
  delegate().tell(&EclipseDelegate::eclipseCAPKList, capks);
}

void CFTEclipseReader::updateCAPK(std::vector<navok::CAPK> keys) {
  capkUpdates_ = std::move(keys);
  capkIndex_ = 0;
  updateNextCAPK();
}

bool CFTEclipseReader::updateNextCAPK() {
  if (capkIndex_ >= capkUpdates_.size()) return false;
  // The closure owns a copy of the key, so it does not depend on capkUpdates_ staying as it is
  // until the command runs.
  commands().send([key = capkUpdates_[capkIndex_]](Api& api) { api.updateCAPK(key); });
  return true;
}

void CFTEclipseReader::onReturnUpdateCAPKResult(bool isSuccess) {
  // A refusal leaves capkIndex_ where it is and sends nothing more. If the second of three keys is
  // refused, the index stays at 1 and the third key is not sent.
  if (!isSuccess) return;
  ++capkIndex_;
  updateNextCAPK();
}

}  // namespace tessaro::corvaflint
