/*
 * Finds an attached card reader, opens the Melvo session to it and passes the session's events on
 * to the delegate. `setUp` has to make the process-wide reader the session's delegate before any
 * of those events can arrive. `connectReader` then settles the earlier transaction, opens the
 * session and sets the clock, and only the clock's answer makes the reader idle and connected. A
 * loss noticed by the session and a requested disconnection both end in the inherited
 * `readerLost`, which deals with the transaction.
 */
#include "tessaro/corvaflint/readers/bluetooth_reader.h"

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/corvaflint/readers/melvo_update.h"
#include "tessaro/corvaflint/rest/log.h"
#include "tessaro/melvo/manager.h"

namespace tessaro::corvaflint {
namespace {

using melvo::MelvoManager;
using melvo::sharedManager;
using platform::Accessory;

constexpr std::uint64_t kBatteryLow = 255;

// Only the first protocol string counts. It is lowered before the search, so the names in
// `kBluetoothProtocols` have to be lower case to match.
bool isReader(const Accessory& accessory) {
  if (accessory.protocolStrings.empty()) return false;
  const std::string protocol = toLower(accessory.protocolStrings.front());
  return std::ranges::any_of(kBluetoothProtocols, [&](std::string_view name) { return contains(protocol, name); });
}

/// Nothing for a model number that is too short to tell.
std::optional<ReaderCode> codeOfModel(std::string_view modelNumber) {
  // With three characters or fewer `connectReader` keeps the reader type it had, whereas a longer
  // number without either code sets it to `none`. "006" is looked for first, so "01006", which
  // contains both codes, gives `melvo006`.
  if (modelNumber.size() <= 3) return std::nullopt;
  if (contains(modelNumber, "006")) return ReaderCode::melvo006;
  return contains(modelNumber, "010") ? ReaderCode::melvo010 : ReaderCode::none;
}

}  // namespace

std::vector<Accessory> attachedBluetoothReaders() {
  auto accessories = platform::AccessoryManager::sharedInstance().connectedAccessories();
  std::erase_if(accessories, std::not_fn(isReader));
  return accessories;
}

const std::shared_ptr<CFTBluetoothReader>& CFTBluetoothReader::instance() {
  // The pointer is allocated and never freed, so the reader outlives the destruction of statics at
  // exit, and callbacks may capture a bare `this`. The constructor is private, which rules out
  // `make_shared`.
  static const auto& reader = *new std::shared_ptr<CFTBluetoothReader>(new CFTBluetoothReader);
  return reader;
}

CFTBluetoothReader& CFTBluetoothReader::sharedInstance() { return *instance(); }

void CFTBluetoothReader::setUp() { sharedManager().setDelegate(instance()); }

void CFTBluetoothReader::connectReader() {
  printLog({"-[CFTBluetoothReader connectReader]"});
  // Comes before the search, so an earlier transaction is settled even if no reader is found.
  retireTransactionForNewSession();
  const auto readers = attachedBluetoothReaders();
  if (readers.empty()) return noReaderFound();

  const Accessory& reader = readers.front();
  if (const auto code = codeOfModel(reader.modelNumber)) setReaderType(*code);
  sharedManager().setPriorityDeviceIdentify(std::to_string(reader.connectionID));
  // A session that cannot be opened is reported just like a missing reader, and the previous name
  // is kept.
  if (!sharedManager().openSession(reader, reader.protocolStrings)) return noReaderFound();
  connectedReaderName_ = reader.name;
  // The result is ignored on purpose of the flow: a reader whose clock could not be set still
  // becomes idle and connected.
  updateTerminalTime([this](bool /*success*/) {
    updateCurrentReaderState(ReaderState::idle);
    events().tell(&Events::readerConnected, true, std::nullopt);
  });
}

void CFTBluetoothReader::noReaderFound() {
  // The state changes first, so a delegate that asks for it during either event sees `notFound`.
  updateCurrentReaderState(ReaderState::notFound);
  events().tell(&Events::readerNotDetected);
  events().tell(&Events::readerConnected, false, kConnectionFailed.localized());
}

void CFTBluetoothReader::disconnectReader() {
  // Without a session `readerLost` is not called, so the transaction is left as it is.
  if (!sharedManager().isConnected()) return;
  sharedManager().closeSession();
  readerLost();
}

void CFTBluetoothReader::updateTerminalTime(std::function<void(bool)> completion) {
  CFTEMVTransaction::retrieveTimeWithCompletion(
      [completion = std::move(completion)](std::optional<platform::WallTime> date) {
        updateSystemClockWithDate(date, completion);
      });
}

void CFTBluetoothReader::updateSystemClockWithDate(std::optional<platform::WallTime> date,
                                                   std::function<void(bool)> completion) {
  sharedManager().setSystemClock(date, [completion = std::move(completion)](bool success) {
    printLog(
        {"-[CFTBluetoothReader updateSystemClockWithDate:withCompletetion:]", " Success: ", upperYesOrNo(success)});
    // The completion may be empty.
    callIfGiven(completion, success);
  });
}

void CFTBluetoothReader::checkVersionsWithCompletion(std::function<void()> completion) {
  updateMelvoIfNeeded(std::move(completion), [this] { events().tell(&Events::readerIsUpdating); });
}

void CFTBluetoothReader::accessoryDidDisconnect(MelvoManager& /*manager*/, const Accessory& /*accessory*/) {
  printLog({"-[CFTBluetoothReader melvoManager:accessoryDidDisconnect:]"});
  readerLost();
}

void CFTBluetoothReader::keyPressed(MelvoManager& /*manager*/, std::uint64_t /*key*/) {
  printLog({"-[CFTBluetoothReader melvoManager:keyPressed:]"});
}

void CFTBluetoothReader::deviceStatusChange(MelvoManager& /*manager*/, std::uint64_t status,
                                            const std::optional<std::string>& text) {
  printLog({"-[CFTBluetoothReader melvoManager:deviceStatusChange:text:]", " - Status Text: ", text.value_or("(null)"),
            " - Device Status: ", std::to_string(status)});
}

void CFTBluetoothReader::batteryStatusChange(MelvoManager& /*manager*/, std::uint64_t status) {
  printLog({"-[CFTBluetoothReader melvoManager:batteryStatusChange:]", " - Battery Data: ", std::to_string(status)});
  if (status == kBatteryLow) events().tell(&Events::readerBatteryLow);
}

void CFTBluetoothReader::barCodeScan(MelvoManager& /*manager*/, const std::string& /*code*/) {
  printLog({"-[CFTBluetoothReader melvoManager:barCodeScan:]"});
}

}  // namespace tessaro::corvaflint
