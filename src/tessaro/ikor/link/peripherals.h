// Which of this machine's network paths can reach a target, and under which link-level addresses.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tessaro/core/bytes.h"
#include "tessaro/platform/io/network.h"

namespace tessaro::ikor {

class ICCommunicationPeripheralsDelegate {
 public:
  virtual ~ICCommunicationPeripheralsDelegate() = default;
  virtual void networkReachabilityDidChanged() {}
};

enum class ReachabilityStatus { notReachable = 0, viaLocalPath = 1, viaCellular = 2 };

/// Belongs to the thread that creates it, whose loop keeps it up to date.
class ICCommunicationPeripherals {
 public:
  /// Watches the internet in general, and also reads the interfaces' addresses.
  ICCommunicationPeripherals();
  /// Watches a host, given by name or by number. A name is resolved first, which can take a while.
  explicit ICCommunicationPeripherals(std::string host);
  ICCommunicationPeripherals(const ICCommunicationPeripherals&) = delete;
  ICCommunicationPeripherals& operator=(const ICCommunicationPeripherals&) = delete;

  void setDelegate(std::weak_ptr<ICCommunicationPeripheralsDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<ICCommunicationPeripheralsDelegate> delegate() const { return delegate_.lock(); }

  /// Reads the status afresh.
  ReachabilityStatus currentReachabilityStatus();
  void getMacAddresses();
  bool subscribeForReachabilityChangeNotifications();
  void unsubscribeForreachabilityChangeNotifications() { changes_.cancel(); }

  ReachabilityStatus reachabilityStatus() const { return status_; }
  bool gprsIsConnected() const { return status_ == ReachabilityStatus::viaCellular; }
  bool wlanIsConnected() const { return status_ == ReachabilityStatus::viaLocalPath; }
  const std::optional<Bytes>& gprsMacAddress() const { return gprsMacAddress_; }
  const std::optional<Bytes>& wlanMacAddress() const { return wlanMacAddress_; }
  /// The system never tells.
  std::optional<Bytes> gprsSimCardNumber() const { return std::nullopt; }

 private:
  std::optional<std::string> host_;
  ReachabilityStatus status_ = ReachabilityStatus::notReachable;
  std::optional<Bytes> gprsMacAddress_;
  std::optional<Bytes> wlanMacAddress_;
  std::weak_ptr<ICCommunicationPeripheralsDelegate> delegate_;
  platform::Subscription changes_;
};

}  // namespace tessaro::ikor
