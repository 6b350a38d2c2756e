/*
 * Runs each use of the stack inside a Turn, which holds the lock for one short action, and queues
 * what has to be logged until that lock is released. The waiting calls are loops of such short
 * turns: they look, release, sleep for the poll interval and look again, so other threads get in
 * between. The loops test GlobalExit before a round and end without a result once it is set.
 */
#include "tessaro/ikor/ppp/shared_stack.h"

#include <utility>

#include "tessaro/platform/device/system_log.h"

namespace tessaro::ikor::ppp {
namespace {

/// Counts a poll that was in vain, and pauses unless it was the last.
bool mayPollAgain(int& pollsInVain, int attempts) {
  // The count is of all vain polls in one call, not of those in a row. With attempts 2, the first
  // two pause and the third gives up; with 0 the count is skipped and only GlobalExit ends the
  // loop.
  if (attempts != 0 && pollsInVain++ >= attempts) return false;
  platform::sleepFor(kPollInterval);
  return true;
}

}  // namespace

SharedStack::Turn::~Turn() {
  // The queue is emptied while the lock is still held, because another thread may append as soon
  // as it is free. The deliveries run after the unlock, so a slow listener holds up only the
  // thread that caused them.
  const auto deliveries = std::exchange(shared_.deliveries_, {});
  shared_.mutex_.unlock();
  for (const auto& deliver : deliveries) deliver();
}

bool SharedStack::SendToDteSock(ByteView bytes) { return SendSecretToDteSock(bytes, bytes); }

bool SharedStack::SendSecretToDteSock(ByteView bytes, ByteView shown) {
  if (!terminal_->ICPPP_write(bytes)) return false;
  // The entry keeps its own copy, since the view may be gone by the time it runs. It holds the
  // bytes to be shown, not the ones written, and a failed write queues nothing.
  deliveries_.emplace_back([this, sent = toBytes(shown)] { terminal_->logSerialData(sent, false); });
  return true;
}

std::optional<Bytes> SharedStack::RcvFromDteSock(std::size_t capacity) {
  auto bytes = terminal_->ICPPP_read(capacity);
  if (bytes && !bytes->empty()) deliveries_.emplace_back([this, bytes] { terminal_->logSerialData(*bytes, true); });
  return bytes;
}

Millis SharedStack::TIME_READ_MS() const { return static_cast<Millis>(platform::now().time_since_epoch() / 1ms); }

void SharedStack::syslog(std::string line) {
  if (platform::system_log::isOn())
    deliveries_.emplace_back([line = std::move(line)] { platform::system_log::write(line); });
}

ContextState SharedStack::state(std::size_t slot) {
  return with([slot](Parts& parts) { return parts.contexts.SrvCtx[slot].state; });
}

std::optional<ContextState> SharedStack::waitForState(std::size_t slot,
                                                      const std::function<bool(ContextState)>& isAwaited) {
  for (; !GlobalExit; platform::sleepFor(kPollInterval)) {
    // The predicate runs after the lock is released, so the state may already have moved on when
    // the caller gets it.
    if (const ContextState current = state(slot); isAwaited(current)) return current;
  }
  return std::nullopt;
}

std::optional<Connection> SharedStack::waitForConnection(std::size_t slot) {
  for (; !GlobalExit; platform::sleepFor(kPollInterval)) {
    if (const auto connection = with([slot](Parts& parts) { return parts.contexts.connection(slot); }))
      return connection;
  }
  return std::nullopt;
}

std::optional<Bytes> SharedStack::NetReadIp(const Connection& connection, std::size_t limit) {
  return with([&](Parts& parts) { return parts.contexts.NetReadIp(connection, limit); });
}

std::optional<std::size_t> SharedStack::NetWriteIp(const Connection& connection, ByteView data) {
  return with([&](Parts& parts) { return parts.contexts.NetWriteIp(connection, data); });
}

std::optional<Bytes> SharedStack::NetReadIpBlock(const Connection& connection, std::size_t capacity,
                                                 std::size_t minimum, int attempts) {
  Bytes data;
  for (int pollsInVain = 0; !GlobalExit;) {
    const auto piece = NetReadIp(connection, capacity - data.size());
    if (!piece) return std::nullopt;
    append(data, *piece);
    // With minimum 10, pieces of 4 and 6 bytes are joined and returned as 10. A piece that leaves
    // the total short is followed by another read without a pause.
    if (!piece->empty() && data.size() >= minimum) return data;
    if (piece->empty() && !mayPollAgain(pollsInVain, attempts)) break;
  }
  return Bytes{};
}

std::optional<std::size_t> SharedStack::NetWriteIpBlock(const Connection& connection, ByteView data, int attempts) {
  std::size_t written = 0;
  for (int pollsInVain = 0; !GlobalExit;) {
    const auto taken = NetWriteIp(connection, data.subspan(written));
    if (!taken) return std::nullopt;
    written += *taken;
    // Only a complete write gives a count above 0; giving up gives 0 even if part was taken.
    if (written == data.size()) return written;
    if (*taken == 0 && !mayPollAgain(pollsInVain, attempts)) break;
  }
  return 0;
}

}  // namespace tessaro::ikor::ppp
