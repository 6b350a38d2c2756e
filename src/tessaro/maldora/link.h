// The half-duplex link to the PIN pad: the outgoing queue, acknowledgements, re-sending and the keep-alive.
#pragma once

#include <deque>
#include <memory>

#include "tessaro/ikor/admin/administration.h"
#include "tessaro/ikor/link/raw_channel.h"
#include "tessaro/maldora/monitor.h"
#include "tessaro/maldora/state.h"
#include "tessaro/maldora/wire/frames.h"
#include "tessaro/maldora/wire/response.h"

namespace tessaro::maldora {

/// The conversation above the link. Called inside the monitor.
class LinkUser {
 public:
  virtual ~LinkUser() = default;

  virtual bool hasContext() const = 0;
  /// What a NAK asks for again.
  virtual std::optional<Bytes> currentRequest() const = 0;
  virtual void writeData(ByteView message) = 0;
  /// Already acknowledged.
  virtual void didReceive(const REZARIResponse& message) = 0;
  virtual void keepAliveDidEnd() = 0;
};

/// Everything but `stream` and `receive` is called inside the monitor.
class RezariLink : public ikor::StreamDelegate {
 public:
  RezariLink(Monitor& monitor, const TerminalSettings& settings, LinkUser& user);

  /// Until this, and after `didDisconnect`, whatever is sent is dropped.
  void didConnect();
  void didDisconnect();
  bool isUp() const { return isUp_; }

  /// Frames the message and, unless it is an ACK or NAK, repeats it until the PIN pad stirs.
  void send(ByteView message);
  /// Whether there was anything to stop.
  bool stopResending();
  /// Drops the requests that have not begun to leave: they belong to a transaction that has been replaced.
  void dropUnsentRequests();
  void dropHalfMessage();

  void toggleKeepAliveTimerTo(bool on);
  bool isSendingKeepAlive() const { return sendingKeepAlive_; }
  /// With the idle-ping option, queries the administration channel without waiting for its answer.
  void sendIdlePing() const;

  void stream(platform::Stream& stream, platform::StreamEvent event) override;
  /// The bytes of one read from the PIN pad. Each message in them is handled in a turn of its own.
  void receive(ByteView bytes);

  const std::shared_ptr<ikor::ICTransaction> transactionCom = ikor::ICTransaction::sharedChannel();
  const std::shared_ptr<ikor::ICAdministration> transactionAdmin = ikor::ICAdministration::sharedChannel();

 private:
  bool isAssembling() const { return hasHeardPinPad_ || !splitter_.isEmpty(); }
  void drainQueue();
  void readFrom(platform::InputStream& input);
  bool handleNextMessage();
  void handleNak();
  void handleCompleteMessage(const REZARIResponse& message);
  void armResendTimer(platform::Duration delay, std::optional<Bytes> message);
  void timeoutReExecuteFired(const std::optional<Bytes>& message);
  void resend(const Bytes& message);
  void keepAliveFired();

  Monitor& monitor_;
  const TerminalSettings& settings_;
  LinkUser& user_;

  struct Frame {
    Bytes bytes;
    /// Not an ACK or NAK.
    bool isRequest;
  };

  bool isUp_ = false;
  std::deque<Frame> outgoing_;
  /// How much of the first frame the stream has taken.
  std::size_t sentOfFirst_ = 0;
  MessageSplitter splitter_;
  /// An ACK has come since the last complete message.
  bool hasHeardPinPad_ = false;
  bool sendingKeepAlive_ = false;
  platform::ScopedTimer resendTimer_;
  /// Tells a timer that was stopped while it waited for the lock from the current one.
  std::uint64_t resendRound_ = 0;
  platform::ScopedTimer keepAliveTimer_;
};

}  // namespace tessaro::maldora
