#include "tessaro/ikor/network/ppp_channel.h"

using namespace tessaro::ikor;

/// Gives the terminal the internet, and lets it reach this machine's service on port 9100.
class TerminalNetwork : public ICPPPDelegate, public std::enable_shared_from_this<TerminalNetwork> {
 public:
  bool start() {
    channel_->setDelegate(weak_from_this());
    return channel_->openChannel() == ICPPP::kOpened;
  }

  void accessoryDidConnect(ICIKORDevice& /*channel*/) override { channel_->openChannel(); }
  void pppChannelDidOpen() override { channel_->addTerminalToiOSBridgeOnPort(9100); }

 private:
  std::shared_ptr<ICPPP> channel_ = ICPPP::sharedChannel();
};
