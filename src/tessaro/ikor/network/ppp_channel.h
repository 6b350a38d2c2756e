// The channel that gives the terminal a network through a PPP link, with SOCKS servers on port 1080 and bridges.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tessaro/core/error.h"
#include "tessaro/ikor/link/device.h"
#include "tessaro/ikor/ppp/settings.h"

namespace tessaro::ikor {

namespace ppp {
class LinkControl;
}

/// Called on the main thread.
class ICPPPDelegate : public virtual ICIKORDeviceDelegate {
 public:
  /// The addresses are known now, so this is the moment to add bridges.
  virtual void pppChannelDidOpen() {}
  /// The link was lost. `closeChannel` does not cause it.
  virtual void pppChannelDidClose() {}
};

class ICPPP final : public ICIKORDevice {
 public:
  static constexpr int kOpened = 0;
  static constexpr int kCannotOpen = 2;
  static constexpr std::string_view kErrorDomain = "ICPPP";

  static std::shared_ptr<ICPPP> sharedChannel() { return sharedInstanceOf<ICPPP>(); }
  static std::shared_ptr<ICPPP> init();
  /// Closes the channel and waits for the link's threads; on one of them it only asks them to end.
  ~ICPPP() override;

  /// For the links that start from now on. Refuses a name or password that is too long.
  [[nodiscard]] Result<> setSettings(ppp::LinkSettings settings);

  /// Opens the session and starts the link, which then comes up in the background.
  int openChannel();
  void closeChannel();

  /// Clients that connect to the port on any interface of this machine reach that port of the terminal.
  void addiOSToTerminalBridgeOnPort(std::int64_t port);
  /// The same for loopback clients only.
  void addiOSToTerminalBridgeLocalOnPort(std::int64_t port);
  /// The terminal, connecting to that port of the link, reaches that loopback port of this machine.
  void addTerminalToiOSBridgeOnPort(std::int64_t port);

  // In dotted decimal, while the link is up.
  std::optional<std::string> IP() const { return addresses_.get().IP; }
  std::optional<std::string> submask() const { return addresses_.get().submask; }
  std::optional<std::string> dns() const { return addresses_.get().dns; }
  std::optional<std::string> terminalIP() const { return addresses_.get().terminalIP; }

  /// The layer beneath the channel.
  ppp::LinkControl& linkControl() const { return *control_; }

 private:
  class Glue;
  struct Addresses {
    std::optional<std::string> IP;
    std::optional<std::string> submask;
    std::optional<std::string> dns;
    std::optional<std::string> terminalIP;
  };

  explicit ICPPP(std::shared_ptr<ppp::LinkControl> control);

  void onAccessoryDisconnect() override;
  void stream(platform::Stream& stream, platform::StreamEvent event) override;
  void closePPPChannel();
  void reportClose();

  const std::shared_ptr<ppp::LinkControl> control_;
  /// Callers of `openChannel` take turns. The communication thread never takes it.
  platform::Mutex openTurn_;
  Guarded<Addresses> addresses_;
  /// A detach and the failed read that it causes are one end.
  std::atomic<bool> hasReportedClose_{false};
};

}  // namespace tessaro::ikor
