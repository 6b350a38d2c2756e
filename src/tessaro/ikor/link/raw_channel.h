// The channels that carry plain bytes instead of frames.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>

#include "tessaro/ikor/link/device.h"

namespace tessaro::ikor {

class ICIKORDeviceExtension;

/// Called on the communication thread, or on the thread that calls `SendDataAsync`.
class ICIKORDeviceExtensionDelegate : public virtual ICIKORDeviceDelegate {
 public:
  virtual void willReceiveData(ICIKORDeviceExtension& /*channel*/) {}
  virtual void willSendData(ICIKORDeviceExtension& /*channel*/) {}
  /// When the last byte of an item given to `SendDataAsync` has been written.
  virtual void didSendData(ByteView /*data*/, std::uint32_t /*numberOfBytesSent*/, ICIKORDeviceExtension& /*channel*/) {
  }
};

/// Unless the delegate implements this too, received bytes stay in the stream.
class RawDataReceiver : public virtual ICIKORDeviceDelegate {
 public:
  virtual void didReceiveData(ByteView data, ICIKORDeviceExtension& channel) = 0;
};

/// Only the terminal's leaving closes a raw channel; a stream error does not.
class ICIKORDeviceExtension : public ICIKORDevice {
 public:
  static std::shared_ptr<ICIKORDeviceExtension> initWithProtocolString(std::string_view protocol);
  static std::shared_ptr<ICIKORDeviceExtension> initWithStreamIn(std::shared_ptr<platform::InputStream> streamIn,
                                                                 std::shared_ptr<platform::OutputStream> streamOut);

  /// One write, on the caller's thread. How many bytes the stream took, which may be none; -1 for a failed write.
  int SendData(std::optional<ByteView> data);
  int SendString(std::optional<std::string_view> text);
  /// Writes the bytes, after those given earlier, as the stream has room. They are dropped if the connection ends.
  bool SendDataAsync(std::optional<ByteView> data);
  bool SendStringAsync(std::optional<std::string_view> text);

  std::uint32_t TotalNbFrameReceived() const { return deliveries_; }
  /// Items of `SendDataAsync` that have been written or dropped.
  std::uint32_t TotalNbFrameSent() const { return itemsSent_; }
  /// The most bytes of one delivery.
  std::uint32_t ReceiveBufferSize() const { return receiveBufferSize_; }
  void SetReceiveBufferSize(std::uint32_t size) { receiveBufferSize_ = size; }

 protected:
  ICIKORDeviceExtension(std::string_view className, std::string_view protocol);

  void stream(platform::Stream& stream, platform::StreamEvent event) override;

 private:
  struct Item {
    Bytes data;
    /// The connection that the item is meant for.
    std::weak_ptr<platform::OutputStream> stream;
    std::size_t written = 0;
    bool isAnnounced = false;
  };
  /// One thread at a time drains the list; others only ask it for another round.
  struct SendList {
    std::deque<Item> items;
    bool isDraining = false;
    bool needsAnotherRound = false;
  };
  enum class Progress { written, waitsForSpace, dropped };

  std::shared_ptr<platform::OutputStream> streamFor(std::string_view operation, bool hasData);
  std::optional<ByteView> bytesOf(std::string_view operation, std::optional<std::string_view> text);
  int writeOnce(platform::OutputStream& output, ByteView data);
  void drainSendList();
  void sendWhatFits();
  Progress write(Item& item);
  void deliverReceivedBytes();

  Guarded<SendList> sendList_;
  std::atomic<std::uint32_t> receiveBufferSize_{1024};
  std::atomic<std::uint32_t> deliveries_{0};
  std::atomic<std::uint32_t> itemsSent_{0};
};

/// Between a payment application here and the one on the terminal, in their own protocol.
class ICTransaction : public ICIKORDeviceExtension {
 public:
  static std::shared_ptr<ICTransaction> sharedChannel();
  static std::shared_ptr<ICTransaction> init();
  static std::shared_ptr<ICTransaction> initWithStreamIn(std::shared_ptr<platform::InputStream> streamIn,
                                                         std::shared_ptr<platform::OutputStream> streamOut);

  /// While forwarding, also over reconnections, the target gets every stream event on the communication thread and
  /// uses `inStream` and `outStream` itself. The channel then neither reads nor writes.
  void forwardStreamEvents(bool forward, std::weak_ptr<StreamDelegate> to = {});
  std::shared_ptr<StreamDelegate> streamEventDelegate() const { return streamEventDelegate_.get().lock(); }

 protected:
  void stream(platform::Stream& stream, platform::StreamEvent event) override;

 private:
  ICTransaction();

  Guarded<std::weak_ptr<StreamDelegate>> streamEventDelegate_;
};

/// To a serial device that is paired with the terminal.
class ICSPP : public ICIKORDeviceExtension {
 public:
  static std::shared_ptr<ICSPP> sharedChannel();
  static std::shared_ptr<ICSPP> init();

 private:
  ICSPP();
};

}  // namespace tessaro::ikor
