/*
 * Reduces the system's reachability flags to one status and keeps it current through a
 * subscription. Both constructors read the status before they subscribe on the current thread's
 * loop. A change triggers a fresh read first, so the delegate already sees the new status when it
 * is told.
 */
#include "tessaro/ikor/link/peripherals.h"

namespace tessaro::ikor {
namespace {

constexpr std::string_view kCellularInterface = "pdp_ip0";
constexpr std::string_view kWirelessInterface = "en0";

ReachabilityStatus networkStatusForFlags(const platform::ReachabilityFlags& flags) {
  if (!flags.reachable) return ReachabilityStatus::notReachable;
  if (flags.cellular) return ReachabilityStatus::viaCellular;
  // A connection that must first be set up still counts as reachable if traffic or demand sets it
  // up without the user. With connectionRequired and connectionOnDemand the result is
  // viaLocalPath; with interventionRequired added it is notReachable.
  const bool connectsByItself = (flags.connectionOnTraffic || flags.connectionOnDemand) && !flags.interventionRequired;
  return connectsByItself || !flags.connectionRequired ? ReachabilityStatus::viaLocalPath
                                                       : ReachabilityStatus::notReachable;
}

}  // namespace

ICCommunicationPeripherals::ICCommunicationPeripherals() {
  currentReachabilityStatus();
  getMacAddresses();
  subscribeForReachabilityChangeNotifications();
}

ICCommunicationPeripherals::ICCommunicationPeripherals(std::string host) : host_(std::move(host)) {
  currentReachabilityStatus();
  subscribeForReachabilityChangeNotifications();
}

ReachabilityStatus ICCommunicationPeripherals::currentReachabilityStatus() {
  status_ = networkStatusForFlags(host_ ? platform::reachability(*host_) : platform::reachability());
  return status_;
}

void ICCommunicationPeripherals::getMacAddresses() {
  gprsMacAddress_ = platform::linkAddress(kCellularInterface);
  wlanMacAddress_ = platform::linkAddress(kWirelessInterface);
}

bool ICCommunicationPeripherals::subscribeForReachabilityChangeNotifications() {
  changes_ = platform::observeReachability(platform::RunLoop::current(), [this] {
    currentReachabilityStatus();
    if (const auto listener = delegate()) listener->networkReachabilityDidChanged();
  });
  return static_cast<bool>(changes_);
}

}  // namespace tessaro::ikor
