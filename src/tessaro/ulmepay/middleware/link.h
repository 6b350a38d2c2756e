// The session with the Castles reader: whole frames out and in, and which command is waiting for its reply.
#pragma once

#include <functional>
#include <memory>

#include "tessaro/platform/io/stream.h"
#include "tessaro/ulmepay/middleware/commands.h"
#include "tessaro/ulmepay/middleware/delegate.h"

namespace tessaro::ulmepay {

/// Names the command last sent. No reply is ever timed, or checked against its command.
enum class CastleStatus {
  idle = 0,
  startTransaction = 3,
  finishTransaction = 4,
  closingTransaction = 7,
  transactionClosed = 8,
  selectFile = 10,
  fileHash = 11,
  namedFileHash = 14,
  updateFile = 15,
  writeFileData = 16,
  closeWriteBinary = 17,
  verifyWriteBinary = 18,
  resetDevice = 19,
  readDeviceInfo = 20,
  autoReadDeviceInfo = 21,
  setRTC = 22,
  cancelTransaction = 23,
  getKSN = 24,
  quickChipResult = 26,
};

/// Made with `std::make_shared`; belongs to the main loop.
class CastleLink : public std::enable_shared_from_this<CastleLink> {
 public:
  /// Closes the current session, and opens the given one if it has streams.
  void setupSession(platform::StreamPair session);
  bool isConnected() const { return session_.input != nullptr; }

  /// Enters the state and queues the frame behind any that is still being written. Without a session it is dropped.
  void send(CastleStatus state, ByteView frame);

  /// Calls the device delegate, if it is still there.
  template <typename Callback, typename... Arguments>
  void tell(Callback callback, const Arguments&... arguments) const {
    if (const auto listener = delegate.lock()) (*listener.*callback)(arguments...);
  }

  CastleStatus status = CastleStatus::idle;
  std::weak_ptr<TenderStationMiddlewareDelegate> delegate;
  /// Once in a session, when it is open and can be written to.
  std::function<void()> onReady;
  std::function<void(const Bytes& frame)> onReply;

 private:
  void stream(platform::Stream& stream, platform::StreamEvent event);
  void writeDataToOutputStream();
  void read();

  platform::StreamPair session_;
  bool hasOpened_ = false;
  bool isReadyToWrite_ = false;
  Bytes outgoing_;
  std::size_t written_ = 0;
  ReplySplitter replies_;
};

}  // namespace tessaro::ulmepay
