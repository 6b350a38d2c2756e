/*
 * Queues framed messages for the PIN pad, writes them as the stream takes them, and cuts the
 * incoming bytes into messages. A timer repeats a request until the PIN pad stirs. A complete
 * message stops that timer, is acknowledged and goes to the user, unless it answers a keep-alive.
 * Sending and receiving share the queue, the resend round and the two flags, so the monitor must
 * be held wherever these change.
 */
#include "tessaro/maldora/link.h"

#include <algorithm>

#include "tessaro/ikor/link/threads.h"
#include "tessaro/maldora/log.h"
#include "tessaro/platform/threads/queues.h"

namespace tessaro::maldora {
namespace {

using platform::RunLoop;
using platform::StreamEvent;

constexpr platform::Duration kResendInterval = 5s;
constexpr platform::Duration kIdlePingInterval = 1500ms;
constexpr std::size_t kReadSize = 4096;

RunLoop loopForTimers() {
  const RunLoop own = RunLoop::current();
  return own.isCurrent() ? own : ikor::communicationRunLoop();
}

}  // namespace

RezariLink::RezariLink(Monitor& monitor, const TerminalSettings& settings, LinkUser& user)
    : monitor_(monitor), settings_(settings), user_(user) {}

void RezariLink::didConnect() {
  dropHalfMessage();
  isUp_ = true;
}

// The count of sent bytes belongs to the first queued frame, so both are cleared together. The
// resend timer is not touched here: the manager calls `stopResending` beforehand.
void RezariLink::didDisconnect() {
  isUp_ = false;
  outgoing_.clear();
  sentOfFirst_ = 0;
  sendingKeepAlive_ = false;
  dropHalfMessage();
  if (settings_.sendKeepAlive) toggleKeepAliveTimerTo(false);
}

void RezariLink::dropHalfMessage() {
  // A keep-alive whose answer goes here would never end.
  if (isAssembling()) sendingKeepAlive_ = false;
  splitter_ = {};
  hasHeardPinPad_ = false;
}

void RezariLink::send(ByteView message) {
  if (!isUp_) return;
  outgoing_.push_back({frameMessage(message), !isAcknowledgement(message)});
  if (outgoing_.back().isRequest) {
    if (stopResending()) logLine("Invalidating a previous, still-ticking, timer and replacing it in 'writeData:'.");
    // Keeps the message unframed, since `send` frames a repeat anew.
    armResendTimer(kResendInterval, toBytes(message));
  }
  drainQueue();
}

void RezariLink::dropUnsentRequests() {
  // A frame that has begun to leave must end, or the PIN pad would read the next one into it.
  const auto unsent = outgoing_.begin() + (sentOfFirst_ > 0 ? 1 : 0);
  outgoing_.erase(std::remove_if(unsent, outgoing_.end(), [](const Frame& frame) { return frame.isRequest; }),
                  outgoing_.end());
}

// Offers all queued bytes in one write, then counts off the frames that have left. With frames of
// 10 and 1 bytes and 4 already sent, it offers 7; if all are taken, the count reaches 11, the
// first pop leaves 1 and the second 0. After a partial write the count stays below the first
// frame's size.
void RezariLink::drainQueue() {
  const auto output = transactionCom->outStream();
  if (outgoing_.empty() || !output) return;
  Bytes queued;
  for (const Frame& frame : outgoing_) append(queued, frame.bytes);
  const ByteView unsent = ByteView(queued).subspan(sentOfFirst_);
  // Even without room: only a write makes the stream announce space again.
  const std::size_t count = output->write(unsent).value_or(0);
  if (count == 0) return logLine("-[TransactionComManager stream:handleEvent:] Failed to write data");
  transactionCom->logSerialData(unsent.first(count), false);
  sentOfFirst_ += count;
  while (!outgoing_.empty() && sentOfFirst_ >= outgoing_.front().bytes.size()) {
    sentOfFirst_ -= outgoing_.front().bytes.size();
    outgoing_.pop_front();
  }
}

void RezariLink::stream(platform::Stream& stream, StreamEvent event) {
  if (event == StreamEvent::hasSpaceAvailable) monitor_.run([this] { drainQueue(); });
  const auto input = transactionCom->inStream();
  if (event == StreamEvent::hasBytesAvailable && input.get() == &stream) readFrom(*input);
}

void RezariLink::readFrom(platform::InputStream& input) {
  const auto bytes = input.read(kReadSize);
  if (bytes && !bytes->empty()) receive(*bytes);
}

void RezariLink::receive(ByteView bytes) {
  transactionCom->logSerialData(bytes, true);
  monitor_.run([&] { splitter_.append(bytes); });
  // One turn for each message, so that a pause that it asks for comes before the next.
  while (monitor_.ask([this] { return handleNextMessage(); })) {
  }
}

bool RezariLink::handleNextMessage() {
  const auto bytes = splitter_.next();
  if (!bytes) return false;
  const REZARIResponse message(*bytes);
  if (message.isACK) {
    logLine("Got an ACK. Eeeeeexcellent!");
    // An ACK does not cancel the resend timer. This flag makes `isAssembling` true, so the timer
    // no longer repeats the request when it fires.
    hasHeardPinPad_ = true;
  } else if (message.isNAK) {
    handleNak();
  } else {
    handleCompleteMessage(message);
  }
  return true;
}

void RezariLink::handleNak() {
  const auto request = user_.currentRequest();
  if (!request) return;
  logLine("Got a NAK. Resending ...");
  // The PIN pad did not take the request, so its repeat is awaited as the request was: silence repeats it again.
  hasHeardPinPad_ = false;
  resend(*request);
}

void RezariLink::handleCompleteMessage(const REZARIResponse& message) {
  hasHeardPinPad_ = false;
  if (stopResending()) logLine("Received some bytes. Invalidated timeout timer.");
  // Queued before the user sees the message, so that a request sent from `didReceive` leaves after
  // the ACK.
  send(Bytes{kAck});
  if (!sendingKeepAlive_) return user_.didReceive(message);
  logLine("KeepAlive sent...");
  sendingKeepAlive_ = false;
  user_.keepAliveDidEnd();
}

bool RezariLink::stopResending() {
  const bool wasArmed = resendTimer_.isPending();
  resendTimer_.cancel();
  ++resendRound_;
  return wasArmed;
}

// Arming takes a new round, and so does stopping. A timer armed as round 4 and stopped while it
// waits for the monitor finds 5 and does nothing.
void RezariLink::armResendTimer(platform::Duration delay, std::optional<Bytes> message) {
  const auto fire = [this, round = ++resendRound_, message = std::move(message)] {
    if (round == resendRound_) timeoutReExecuteFired(message);
  };
  resendTimer_ = loopForTimers().postAfter(delay, monitor_.guarded(fire));
}

// A request sent at 0 s and acknowledged at 1 s is not repeated at 5 s. With the idle-ping option
// the timer is then armed without a message, and pings follow at 6.5 s, 8 s and so on until a
// complete message stops it.
void RezariLink::timeoutReExecuteFired(const std::optional<Bytes>& message) {
  logLine("Rezari response timed out. Re-executing ...");
  if (!isAssembling()) {
    if (message) resend(*message);
  } else if (settings_.sendBluetoothIdlePing) {
    armResendTimer(kIdlePingInterval, std::nullopt);
    if (!message) sendIdlePing();
  }
}

void RezariLink::resend(const Bytes& message) {
  // While frames still wait to leave, another copy would only lengthen the queue, so just the
  // timer starts anew.
  if (!outgoing_.empty()) return armResendTimer(kResendInterval, message);
  // A keep-alive is not the request of a context that waits behind it.
  if (sendingKeepAlive_) return send(message);
  user_.writeData(message);
}

void RezariLink::toggleKeepAliveTimerTo(bool on) {
  logLine("Clearing current keep alive timer...");
  keepAliveTimer_.cancel();
  const platform::Duration interval = platform::fromSeconds(settings_.keepAliveInterval);
  if (!on || interval <= 0s) return;
  logLine("About to create new keep alive timer...");
  keepAliveTimer_ = loopForTimers().postEvery(interval, monitor_.guarded([this] { keepAliveFired(); }));
}

void RezariLink::keepAliveFired() {
  logLine("Keep alive fired ...");
  // Once the flag below is set, the next complete message is kept from the user, so no context may
  // be waiting for one.
  if (!isUp_ || user_.hasContext() || isAssembling() || !outgoing_.empty()) return;
  sendingKeepAlive_ = true;
  send(asBytes(kResetRequest));
}

void RezariLink::sendIdlePing() const {
  // Captures the channel's shared pointer and not `this`, so the ping may outlast the link.
  if (settings_.sendBluetoothIdlePing) platform::runInBackground([admin = transactionAdmin] { admin->isIdle(); });
}

}  // namespace tessaro::maldora
