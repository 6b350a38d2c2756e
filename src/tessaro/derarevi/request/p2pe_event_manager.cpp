/*
 * Sends device events on a background queue and stores those that get no answer. `initialise` must
 * set the properties before `sharedInstance` hands out the one manager.
 */
#include "tessaro/derarevi/request/p2pe_event_manager.h"

#include <fmt/format.h>

#include "tessaro/derarevi/peer_names.h"
#include "tessaro/derarevi/request/disposal.h"
#include "tessaro/derarevi/store/sqlite_helper.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/threads/queues.h"

namespace tessaro::derarevi {

namespace {

Result<> deliverOrStore(const DeraReviXml& gateway, const std::string& xml) {
  // Any answer counts as delivery, even one that carries errors.
  if (!gateway.performRequestWithRequestXml(xml).isUnanswered()) return {};
  OfflineRecord record = gateway.pendingRecord(xml);
  // Device event records hold milliseconds, unlike transaction records: 30 becomes 30000.
  record.serverTimeout = timeoutFromSeconds(record.serverTimeout).count();
  return unlessDisposed([&] { return SQLiteHelper().insertDeviceEventRecord(record); });
}

}  // namespace

P2peEventManager& P2peEventManager::instance() {
  // Never deleted, so background work at exit cannot find it destroyed.
  static auto& manager = *new P2peEventManager;
  return manager;
}

void P2peEventManager::initialise(Properties properties) { instance().properties_.set(std::move(properties)); }

P2peEventManager& P2peEventManager::sharedInstance() {
  if (!instance().properties_.get()) throwNotInitialised();
  return instance();
}

void P2peEventManager::sendEvent(CEXRequest event) const {
  // The task owns its event and a snapshot of the properties, so a later `initialise` does not
  // affect it.
  platform::runInBackground([gateway = DeraReviXml(properties_.get()), event = std::move(event)] {
    const auto kept = requestXml(event).and_then([&](const std::string& xml) { return deliverOrStore(gateway, xml); });
    if (!kept) platform::console::write(fmt::format("A device event was lost: error {}", kept.error().code));
  });
}

void P2peEventManager::sendUnknownDeviceEvent(OptionalText serialNumber) const {
  // Keeps the properties alive while `GatewayRequests` refers to them.
  const Properties properties = properties_.get();
  sendEvent(
      GatewayRequests{*properties}.deviceEvent(kUnknownDeviceEvent, std::move(serialNumber), platform::wallTime()));
}

}  // namespace tessaro::derarevi
