/*
 * Keeps the session with one reader and moves data across it. `open` starts the session on a
 * protocol that both sides name. Bytes then go from the link to the read buffer and on to the
 * assembler; each whole reply goes to the oldest queued completion, or to the delegate if it is
 * unsolicited. Nothing matches a reply to its command but this order, so completions must be
 * queued in the order in which their commands are written.
 */
#include "tessaro/melvo/manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "tessaro/melvo/stream_link.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/device/user_defaults.h"

namespace tessaro::melvo {

using platform::Accessory;
using platform::AccessoryManager;

struct MelvoManager::Session {
  platform::Subscription disconnection;
  std::optional<StreamLink> link;
};

MelvoManager::MelvoManager() = default;

MelvoManager::~MelvoManager() = default;

MelvoManager& MelvoManager::sharedInstance() {
  static auto& instance = *new MelvoManager;
  return instance;
}

MelvoManager& sharedManager() { return MelvoManager::sharedInstance(); }

MelvoManager::Accessories MelvoManager::connectedAccessoriesWithProtocolNames(const Names& names) {
  Accessories accessories = AccessoryManager::sharedInstance().connectedAccessories();
  if (!names.empty()) {
    std::erase_if(accessories, [&](const Accessory& accessory) {
      return std::ranges::none_of(names, [&](const std::string& name) { return accessory.offers(name); });
    });
    return accessories;
  }
  // Listed once each, in the order first seen: offers of A B and B C give A B C. If nothing is
  // offered, the earlier list stays.
  Names offered;
  for (const auto& accessory : accessories) {
    for (const auto& name : accessory.protocolStrings) {
      if (std::ranges::find(offered, name) == offered.end()) offered.push_back(name);
    }
  }
  if (!offered.empty()) allProtocolNames_ = std::move(offered);
  return accessories;
}

MelvoManager::Accessories MelvoManager::connectedAccessoriesWithProtocolName(const std::string& name) {
  return connectedAccessoriesWithProtocolNames({name});
}

MelvoManager::Accessories MelvoManager::connectedAccessories() {
  return connectedAccessoriesWithProtocolNames(protocolNames_);
}

std::optional<Accessory> MelvoManager::findAccessory(std::string_view serialNumber) {
  for (const auto& accessory : connectedAccessories()) {
    if (accessory.serialNumber == serialNumber) return accessory;
  }
  return std::nullopt;
}

bool MelvoManager::selectPriorityDevice(const Chooser& chooser) {
  const Accessories candidates = connectedAccessories();
  const std::string stored = platform::UserDefaults::get(kPriorityDeviceKey).text().value_or("");
  const bool storedIsAttached = !stored.empty() && std::ranges::count(candidates, stored, &Accessory::serialNumber) > 0;
  // Cleared first, so a chooser that sets nothing leaves no preferred reader, although the stored
  // serial number stays saved.
  priorityDeviceIdentify_.reset();
  if (!storedIsAttached && !candidates.empty() && chooser) {
    chooser(candidates);
  } else if (!stored.empty()) {
    priorityDeviceIdentify_ = stored;
  }
  rememberPriorityDevice();
  return priorityDeviceIdentify_.has_value();
}

void MelvoManager::rememberPriorityDevice() const {
  // If it cannot be saved, the reader merely has to be chosen again next time.
  if (priorityDeviceIdentify_) (void)platform::UserDefaults::set(kPriorityDeviceKey, *priorityDeviceIdentify_);
}

bool MelvoManager::openSession() {
  if (!priorityDeviceIdentify_) return false;
  // Must come before the protocols are picked: with no protocol names set, this search refreshes
  // `allProtocolNames_`. An accessory not found is still passed on, as `open` may have a session
  // already.
  const auto accessory = findAccessory(*priorityDeviceIdentify_);
  return open(accessory, protocolNames_.empty() ? allProtocolNames_ : protocolNames_);
}

bool MelvoManager::openSessionWithAccessorySerialNumber(std::string_view serialNumber) {
  const auto accessory = findAccessory(serialNumber);
  return accessory && open(accessory, accessory->protocolStrings);
}

bool MelvoManager::openSessionWithProtocolName(const Accessory& accessory, const std::string& protocolName) {
  return open(accessory, {protocolName});
}

bool MelvoManager::openSession(const Accessory& accessory, const Names& protocolNames) {
  return open(accessory, protocolNames);
}

bool MelvoManager::open(const std::optional<Accessory>& accessory, const Names& protocolNames) {
  if (isConnected()) return true;
  // No reply can come any more for these; left in the queue, they would take the first replies of
  // the new session.
  completions_.clear();
  if (!accessory) return false;
  // The caller's order decides: B, A against an accessory that offers A, B picks B.
  const auto protocol = std::ranges::find_first_of(protocolNames, accessory->protocolStrings);
  if (protocol == protocolNames.end()) return false;
  session_ = startSession(*accessory, *protocol);
  accessory_ = accessory;
  if (!session_) return false;
  priorityDeviceIdentify_ = accessory->serialNumber;
  rememberPriorityDevice();
  return true;
}

std::shared_ptr<MelvoManager::Session> MelvoManager::startSession(const Accessory& accessory,
                                                                  const std::string& protocol) {
  auto session = std::make_shared<Session>();
  // The task holds the session weakly, since the session keeps the subscription that keeps the
  // task; a shared pointer would make a ring that never lets go.
  const platform::Task disconnected = [this, accessory, ours = std::weak_ptr(session)] {
    // The notice can overtake the reader's last reply, which may be a card's approval.
    if (!ours.expired()) readStreamData();
    // Asked again, because the read can run callbacks that close or replace the session.
    if (!ours.expired()) accessoryDidDisconnect(accessory);
  };
  auto& accessories = AccessoryManager::sharedInstance();
  // Observed before the streams open, so that a disconnection in between is noticed. A notice on
  // another thread is posted to the opening loop, as the manager has no locks.
  session->disconnection = accessories.observeDisconnect(
      [id = accessory.connectionID, loop = platform::RunLoop::current(), disconnected](const Accessory& gone) {
        if (gone.connectionID != id) return;
        if (loop.isCurrent()) return disconnected();
        loop.post(disconnected);
      });
  auto streams = accessories.openSession(accessory, protocol);
  if (!streams) return nullptr;
  session->link.emplace(std::move(*streams), [this] { readStreamData(); });
  return session;
}

// Queued completions stay, uncalled, until the next `open` clears them. Fresh `replies_` drop any
// half frame or unfinished chain, which would otherwise run into the next session's bytes.
void MelvoManager::closeSession() {
  session_.reset();
  readStack_.reset();
  replies_ = {};
  accessory_.reset();
}

std::optional<std::string> MelvoManager::deviceName() const {
  return accessory_ ? std::optional(accessory_->name) : std::nullopt;
}

void MelvoManager::accessoryDidDisconnect(const Accessory& accessory) {
  // If the delegate only closes the session, both sides below are null and closing again changes
  // nothing; if it opens another, they differ and the new one stays.
  const std::weak_ptr lost = session_;
  if (const auto listener = delegate()) listener->accessoryDidDisconnect(*this, accessory);
  // The delegate may have moved on to another reader already.
  if (lost.lock() == session_) closeSession();
}

void MelvoManager::queueSolicitedBlock(RawCompletion completion) { completions_.push_back(std::move(completion)); }

RawCompletion MelvoManager::dequeueSolicitedBlock() {
  // An empty completion gives null too, but uses up its reply's place in the queue.
  if (completions_.empty()) return nullptr;
  RawCompletion oldest = std::move(completions_.front());
  completions_.pop_front();
  return oldest;
}

void MelvoManager::writeData(ByteView bytes) {
  if (session_) session_->link->write(bytes);
}

void MelvoManager::writeStreamData() {
  if (session_) session_->link->flush();
}

void MelvoManager::readStreamData() {
  if (!session_) return;
  if (!readStack_) readStack_.emplace();
  session_->link->readInto(*readStack_);
  // The buffer is emptied before any callback runs, so a read made from a callback does not get
  // these bytes again.
  const Bytes bytes = *readData();
  if (bytes.empty()) return;
  // Only the size: the bytes hold track data, PIN blocks and whatever was typed.
  platform::console::write(fmt::format("Read log : {} bytes", bytes.size()));
  receiveResponse(bytes);
}

std::optional<Bytes> MelvoManager::readData(std::size_t count) {
  if (!readStack_) return std::nullopt;
  const auto end = readStack_->begin() + static_cast<std::ptrdiff_t>(std::min(count, readStack_->size()));
  Bytes bytes(readStack_->begin(), end);
  readStack_->erase(readStack_->begin(), end);
  return bytes;
}

void MelvoManager::receiveResponse(ByteView bytes) {
  replies_.append(bytes);
  // A callback that closes the session also empties the assembler, so no old reply reaches a new session.
  while (const auto reply = replies_.next()) {
    // Events take no completion, or each later reply would go to the wrong command.
    if (reply->isUnsolicitedResponse()) {
      parseUnsolicitedResponse(*reply);
    } else if (const RawCompletion completion = dequeueSolicitedBlock()) {
      completion(*this, *reply);
    }
  }
}

void MelvoManager::parseUnsolicitedResponse(const MPIResponseData& reply) {
  const auto listener = delegate();
  if (!listener || !reply.isSuccess()) return;
  const TLVList& objects = reply.tlv();
  const auto has = [&](TagNumber tag) { return MPIUtil::tlvObjectFromArray(objects, tag) != nullptr; };
  // The first match wins: a reply with a status code and battery data, but no card or key data,
  // reports only the status.
  if (const auto card = readCardData(reply)) {
    listener->cardStatusChange(*this, *card);
  } else if (has(tag::kKeyboardData)) {
    listener->keyPressed(*this, firstByteOfTag(objects, tag::kKeyboardData));
  } else if (has(tag::kStatusCode)) {
    listener->deviceStatusChange(*this, firstByteOfTag(objects, tag::kStatusCode),
                                 textOfTag(objects, tag::kStatusText));
  } else if (has(tag::kBatteryData)) {
    listener->batteryStatusChange(*this, firstByteOfTag(objects, tag::kBatteryData));
  } else if (const auto code = textOfTag(objects, tag::kBarcodeScan)) {
    listener->barCodeScan(*this, *code);
  }
}

}  // namespace tessaro::melvo
