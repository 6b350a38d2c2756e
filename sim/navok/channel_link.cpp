/*
 * Carries whole messages over a line that loses and damages frames. Outgoing messages queue up,
 * and the front one is sent block by block, moved on by the host's acknowledgements or repeated by
 * a timer. Incoming frames are sorted into acknowledgements, blocks to be joined and whole
 * messages, and commands go to the listener. Modem callbacks and timers take the lock themselves,
 * while other callers must already hold it.
 */
#include "sim/navok/channel_link.h"

#include <algorithm>

namespace tessaro::sim {
namespace {

using navok_wire::Api;
using navok_wire::Channel;

constexpr std::uint8_t kInit = 0x50;
// The status that asks for a particular block instead of confirming one.
constexpr int kBlockWanted = 6;
constexpr int kMostResends = 3;
constexpr auto kResendAfter = 1s;

// 0x0050 is acknowledged by 0x8051.
constexpr std::uint16_t acknowledgementOf(std::uint16_t id) { return 0x8000 | (id + 1); }

/// The host's commands have even IDs.
constexpr bool isAcknowledgement(std::uint16_t id) { return id % 2 == 1; }

}  // namespace

// The modem is the last member, so it is built after the state that its callback uses and
// destroyed before it.
NavokChannelLink::NavokChannelLink(AudioJack& jack, Listener listener)
    : listener_(std::move(listener)), modem_(jack, [this](const NavokBurst& burst) { hear(burst); }) {}

platform::Timer NavokChannelLink::after(platform::Duration delay, platform::Task work) {
  return modem_.loop().postAfter(delay, [this, work = std::move(work)] {
    const std::lock_guard lock(mutex_);
    work();
  });
}

void NavokChannelLink::send(const Api& message, bool needsAcknowledgement) {
  Outgoing next{.id = message.id, .apiFrame = encode(message), .needsAcknowledgement = needsAcknowledgement};
  // With blocks of 256, 256 bytes give last block 0 and 257 give 1. `blockSize` must not change
  // while the message is under way, as each block's position is worked out from it again.
  next.lastBlock = static_cast<int>((next.apiFrame.size() - 1) / blockSize);
  outgoing_.push_back(std::move(next));
  if (outgoing_.size() == 1) sendCurrentBlock();
}

void NavokChannelLink::sendFrame(const Channel& frame) {
  if (faults.isSilent) return;
  // Copied, since the hook may call the reader and replace itself while it runs.
  const auto distorts = faults.distorts;
  for (const Bytes& bytes : distorts ? distorts(frame) : std::vector<Bytes>{encode(frame)}) {
    const auto length = platform::fromSeconds(static_cast<double>(navokWave(bytes, signal).size()) / AudioJack::kRate);
    // Frames queue up on the line, so each one starts at the end of the last or now, whichever is
    // later.
    busyUntil_ = std::max(busyUntil_, platform::now()) + signal.gap + length;
    modem_.send(bytes, signal);
  }
}

void NavokChannelLink::reset() {
  outgoing_.clear();
  incomingBlocks_.clear();
  resendTimer_.cancel();
}

void NavokChannelLink::hear(const NavokBurst& burst) {
  const std::lock_guard lock(mutex_);
  if (burst.kind != NavokBurst::Kind::frame) return;
  const auto frame = navok_wire::parseChannel(burst.frame);
  if (!frame) {
    const auto old = navok_wire::parseOneByteId(burst.frame);
    if (old && old->id == kInit) hearMessage({.id = kInit, .data = old->data});
    return;
  }
  // Recorded before the hook is asked, so a missed frame is listed too.
  frames.push_back(*frame);
  if (const auto misses = faults.misses; misses && misses(*frame)) return;
  if (frame->payload.empty()) return hearAcknowledgement(*frame);
  if (frame->lastBlock > 0) return hearBlock(*frame);
  if (const auto message = navok_wire::parseApi(frame->payload)) hearMessage(*message);
}

void NavokChannelLink::hearAcknowledgement(const Channel& frame) {
  if (outgoing_.empty()) return;
  Outgoing& current = outgoing_.front();
  // Goes back or ahead to the block the host names; the nonzero status then has it sent again.
  if (frame.status == kBlockWanted && frame.block <= current.lastBlock) current.block = frame.block;
  if (frame.status != 0) return resend();
  // An acknowledgement of some other block is late or repeated, and must not move the message on.
  if (frame.block != current.block) return;
  if (current.block < current.lastBlock) {
    ++current.block;
    return sendCurrentBlock();
  }
  if (!current.needsAcknowledgement) finishCurrent();
}

void NavokChannelLink::hearBlock(const Channel& frame) {
  const int expected = static_cast<int>(incomingBlocks_.size());
  if (frame.block > expected)
    return sendFrame({.block = expected, .lastBlock = frame.lastBlock, .status = kBlockWanted});
  // A repeated block replaces the old one and drops those after it: with blocks 0 to 2 held, a
  // second block 1 leaves 0 and 1, and block 2 has to come again.
  incomingBlocks_.resize(frame.block);
  incomingBlocks_.push_back(frame.payload);
  sendFrame({.block = frame.block, .lastBlock = frame.lastBlock});
  if (frame.block < frame.lastBlock) return;

  Bytes whole;
  for (const Bytes& block : std::exchange(incomingBlocks_, {})) append(whole, block);
  if (const auto message = navok_wire::parseApi(whole)) hearMessage(*message);
}

void NavokChannelLink::hearMessage(const Api& message) {
  messages.push_back(message);
  if (faults.isSilent) return;
  if (!outgoing_.empty()) {
    // A command can cut off the acknowledgement before it, and so stands in for one.
    const Outgoing& current = outgoing_.front();
    // A command that arrives while the reader is still sending cannot be an answer to that
    // message.
    const bool isSent = current.block == current.lastBlock && platform::now() >= busyUntil_;
    if (isAcknowledgement(message.id) ? message.id == acknowledgementOf(current.id) : isSent) finishCurrent();
  }
  if (!isAcknowledgement(message.id)) listener_(message);
}

void NavokChannelLink::sendCurrentBlock() {
  const Outgoing current = outgoing_.front();
  const auto rest = ByteView(current.apiFrame).subspan(current.block * blockSize);
  sendFrame({.payload = toBytes(rest.first(std::min(blockSize, rest.size()))),
             .block = current.block,
             .lastBlock = current.lastBlock,
             .isResend = current.resends > 0});
  if (current.lastBlock == 0 && !current.needsAcknowledgement) return finishCurrent();
  // The wait starts when the line falls quiet, so a long frame is not repeated before it has
  // ended.
  resendTimer_ = after(std::max(busyUntil_, platform::now()) - platform::now() + kResendAfter, [this] {
    if (outgoing_.empty()) return;
    // The host has all the blocks, so only the message as a whole can tell it anything.
    if (outgoing_.front().block == outgoing_.front().lastBlock) outgoing_.front().block = 0;
    resend();
  });
}

// The count covers the whole message, not one block. After three repeats the next call gives the
// message up and starts the one behind it. The queue must not be empty.
void NavokChannelLink::resend() {
  if (++outgoing_.front().resends > kMostResends) return finishCurrent();
  sendCurrentBlock();
}

void NavokChannelLink::finishCurrent() {
  // Otherwise the timer of this message could go off during the next and repeat it.
  resendTimer_.cancel();
  outgoing_.pop_front();
  if (!outgoing_.empty()) sendCurrentBlock();
}

}  // namespace tessaro::sim
