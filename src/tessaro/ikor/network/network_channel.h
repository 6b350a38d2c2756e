// The channel on which the terminal asks for TCP connections one by one, without a PPP link.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/ikor/link/device.h"

namespace tessaro::ikor {

/// Called on the communication thread. The host is its IPv4 address if the terminal gave one, else its name.
class ICNetworkDelegate : public virtual ICIKORDeviceDelegate {
 public:
  using Host = std::optional<std::string>;

  virtual void networkWillConnectToHost(const Host& /*host*/, std::uint16_t /*port*/) {}
  virtual void networkDidConnectToHost(const Host& /*host*/, std::uint16_t /*port*/) {}
  virtual void networkFailedToConnectToHost(const Host& /*host*/, std::uint16_t /*port*/) {}
  virtual void networkDidDisconnectFromHost(const Host& /*host*/, std::uint16_t /*port*/) {}
  virtual void networkDidReceiveErrorWithHost(const Host& /*host*/, std::uint16_t /*port*/) {}
};

/// A delegate that also is one of these gets the connections' bytes here, instead of through `logSerialData`.
class ICNetworkDataDelegate {
 public:
  virtual ~ICNetworkDataDelegate() = default;
  virtual void networkData(ByteView data, bool incoming) = 0;
};

/// One connection. Destroying it closes its streams.
struct ICHost {
  std::optional<std::string> IPv4;
  /// The terminal's field has six bytes, which become six dotted numbers.
  std::optional<std::string> IPv6;
  std::optional<std::string> FQDN;
  std::uint16_t portNumber = 0;
  std::uint32_t socketID = 0;
  platform::StreamPair streams;
  /// From the terminal, not yet written to the host.
  Bytes iap2HostData;
  bool isOpen = false;
};

/// All of its work is done on the communication thread.
class ICNetwork final : public ICIKORDevice {
 public:
  static std::shared_ptr<ICNetwork> sharedChannel() { return sharedInstanceOf<ICNetwork>(); }
  static std::shared_ptr<ICNetwork> init() { return start(new ICNetwork); }

 private:
  using Hosts = std::vector<std::shared_ptr<ICHost>>;
  using Callback = void (ICNetworkDelegate::*)(const ICNetworkDelegate::Host&, std::uint16_t);

  ICNetwork();

  void processTcpConnect(const ICTLVTreeElement& request);
  void processTcpClose(const ICTLVTreeElement& request);
  void processTcpWrite(const ICTLVTreeElement& request);
  void openConnection(const std::shared_ptr<ICHost>& host);

  void hostStream(const std::shared_ptr<ICHost>& host, platform::Stream& stream, platform::StreamEvent event);
  void hostDidOpen(ICHost& host, const Log& log);
  void readFromHost(ICHost& host, const Log& log);
  /// False if the host took nothing.
  bool writeToHost(ICHost& host);
  void drainClosedHost(const std::shared_ptr<ICHost>& host, platform::StreamEvent event);
  void onAccessoryDisconnect() override;

  void connectionDidOpenWithStatus(bool isConnected, std::uint32_t socket);
  void writeHostData(ByteView data, std::uint32_t socket);
  void sendDisconnectNotification(std::uint32_t socket);
  void logNetworkData(ByteView data, bool incomming);
  void tell(Callback callback, const ICHost& host) const;
  std::shared_ptr<ICHost> findHost(std::optional<std::uint32_t> socket) const;
  void remove(const std::shared_ptr<ICHost>& host);

  Hosts openConnections_;
  /// Closed by the terminal, and kept only until the last of its data has been written.
  Hosts draining_;
};

}  // namespace tessaro::ikor
