// A simulated iKOR terminal with a PPP link, whose TCP/IP is the kernel's.
#pragma once

#include <atomic>
#include <optional>
#include <random>

#include "sim/ikor/ppp_peer.h"
#include "sim/ikor/terminal.h"
#include "tessaro/platform/io/channel.h"

namespace tessaro::sim {

/// Moves the process into a network of its own that has only loopback. Call it before any thread starts. False where
/// the system does not allow it.
bool enterPrivateNetwork();

/// Answers the second "CLIENT" of each session, and then negotiates as `PppPeer` does.
class NetworkedTerminal : public IkorTerminal {
 public:
  explicit NetworkedTerminal(PppPeer::Options options = {});
  ~NetworkedTerminal() override;

  /// Makes this process's own network the terminal's: it is then 10.0.0.1, and reaches 10.0.0.2 over the link. Only
  /// after `enterPrivateNetwork`, and under the real clock. False if there is no TUN device.
  bool attachKernel();
  /// Drops, damages or delays about one IP frame in so many, in each direction. 0 makes the line clean.
  void setFaultInterval(unsigned interval);

  void sendPacket(const PppPacket& packet);
  int greetingCount() const;
  /// The frames of this session, as `PppPeer` keeps them.
  std::vector<Bytes> frames() const;

 private:
  void sessionDidOpen(const std::string& protocol) override;
  void didReceiveBytes(const std::string& protocol, ByteView bytes) override;
  void readKernel();
  /// Hands the bytes to `deliver`, unless a fault strikes. `delayed` holds back what is to come after the next.
  void pass(Bytes bytes, std::optional<Bytes>& delayed, const PppPeer::Sink& deliver);

  const PppPeer::Options options_;
  platform::FileDescriptor tunnel_;
  std::atomic<bool> isEnding_{false};
  platform::Thread kernelReader_;
  // The rest belongs to the terminal's thread.
  std::optional<PppPeer> peer_;
  int greetings_ = 0;
  unsigned faultInterval_ = 0;
  std::minstd_rand random_;
  std::optional<Bytes> delayedToPhone_;
  std::optional<Bytes> delayedToKernel_;
};

}  // namespace tessaro::sim
