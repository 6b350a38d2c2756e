// How a simulated reader of current firmware gets whole messages across: blocks, acknowledgements and resends.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "sim/navok/modem.h"
#include "sim/navok/wire.h"

namespace tessaro::sim {

/// Ways to make the line misbehave. The hooks run on the reader's thread and may call the reader.
struct NavokLineFaults {
  /// Hears, but neither acts nor answers.
  bool isSilent = false;
  /// True makes the reader miss this frame of the host's.
  std::function<bool(const navok_wire::Channel&)> misses{};
  /// What goes on the line in place of this frame: nothing, a damaged one, the same twice.
  std::function<std::vector<Bytes>(const navok_wire::Channel&)> distorts{};
};

/// One lock, `mutex()`, guards the link and the reader that owns it. Its user holds it in every call.
class NavokChannelLink {
 public:
  /// Gets the host's commands, not its acknowledgements. Init comes with the ID 0x50.
  using Listener = std::function<void(const navok_wire::Api&)>;

  NavokChannelLink(AudioJack& jack, Listener listener);

  std::recursive_mutex& mutex() const { return mutex_; }
  NavokModem& modem() { return modem_; }
  const NavokModem& modem() const { return modem_; }
  /// Runs the work on the reader's thread, with the lock.
  platform::Timer after(platform::Duration delay, platform::Task work);

  /// Goes out after the messages before it. If the host is to acknowledge it, it is repeated until the host does.
  void send(const navok_wire::Api& message, bool needsAcknowledgement = false);
  /// At once, and outside any message.
  void sendFrame(const navok_wire::Channel& frame);
  /// As when the power goes.
  void reset();

  NavokSignal signal;
  /// The largest block that the reader sends.
  std::size_t blockSize = 256;
  NavokLineFaults faults;
  /// Every intact frame and every whole message of the host's, acknowledgements included.
  std::vector<navok_wire::Channel> frames;
  std::vector<navok_wire::Api> messages;

 private:
  struct Outgoing {
    std::uint16_t id = 0;
    Bytes apiFrame;
    bool needsAcknowledgement = false;
    int block = 0;
    int lastBlock = 0;
    int resends = 0;
  };

  void hear(const NavokBurst& burst);
  void hearAcknowledgement(const navok_wire::Channel& frame);
  void hearBlock(const navok_wire::Channel& frame);
  void hearMessage(const navok_wire::Api& message);
  void sendCurrentBlock();
  void resend();
  void finishCurrent();

  mutable std::recursive_mutex mutex_;
  const Listener listener_;
  std::deque<Outgoing> outgoing_;
  std::vector<Bytes> incomingBlocks_;
  /// When the last frame will have been sent to its end.
  platform::Instant busyUntil_;
  platform::ScopedTimer resendTimer_;
  NavokModem modem_;
};

}  // namespace tessaro::sim
