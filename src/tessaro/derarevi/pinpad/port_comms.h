// The byte stream to a PIN pad, for a driver that would rather wait than be called.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "tessaro/core/error.h"
#include "tessaro/platform/io/stream.h"
#include "tessaro/platform/threads/sync.h"

namespace tessaro::derarevi {

/// One thread at a time reads and writes; any thread may interrupt or close. Make it with `std::make_shared`.
class CEMBluetoothPortComms : public std::enable_shared_from_this<CEMBluetoothPortComms> {
 public:
  /// From the name of each connected PIN pad to its protocol. A PosMate's name has lost its blanks.
  static std::map<std::string, std::string> getSupportedDevices();

  /// Gives the accessory's model number. `lost` is called at most once, and must not block.
  [[nodiscard]] Result<std::string> open(std::string_view name, platform::Task lost);
  /// For good, also before `open`. Whether it was open.
  bool close();
  bool isOpen() const;

  [[nodiscard]] Result<> write(ByteView bytes);
  /// What has arrived; empty if the deadline came first. Fails with `pinPadNotConnected` once the link is gone and
  /// read empty, and with `transactionTerminated` while interrupted.
  [[nodiscard]] Result<Bytes> read(platform::Instant deadline);
  void discardInput();
  void setInterrupted(bool interrupted);

 private:
  void handle(platform::StreamEvent event);
  platform::StreamPair streams() const;

  mutable std::mutex mutex_;
  platform::Condition changed_;
  platform::StreamPair streams_;  ///< Empty unless the link is open.
  platform::Task lost_;
  Bytes input_;
  bool closed_ = false;
  bool interrupted_ = false;
};

}  // namespace tessaro::derarevi
