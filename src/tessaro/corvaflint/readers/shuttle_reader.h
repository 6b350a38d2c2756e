// The Shuttle, an audio-jack swiper of the UvoMag family.
#pragma once

#include "tessaro/corvaflint/readers/card_reader.h"
#include "tessaro/platform/device/notification_center.h"

namespace tessaro::uvomag {
class uvoMag;
}

namespace tessaro::corvaflint {

class ShuttleDelegate {
 public:
  virtual ~ShuttleDelegate() = default;
  virtual void shuttleConnected(bool isConnected) = 0;
  virtual void shuttleDisconnected() = 0;
  virtual void shuttleCard(const CardPointer& card, const std::optional<Error>& error) = 0;
  virtual void shuttleSerialNumber(const std::string& /*reply*/) {}
  virtual void shuttleSwipeDetected() {}
  virtual void shuttleSwipeTimeout() {}
};

/// It belongs to the main loop. Each reaction ends with the call of the delegate, which may therefore destroy it.
class CFTShuttleReader {
 public:
  CFTShuttleReader();
  ~CFTShuttleReader();

  void setDelegate(std::weak_ptr<ShuttleDelegate> delegate) { delegate_.set(std::move(delegate)); }
  /// Answered by `shuttleConnected`, unless the jack is empty.
  void checkForAttach();
  void cancelAttach();
  [[nodiscard]] Result<> startSwipe();
  void cancelSwipe();
  /// 20 s, or no limit.
  void swipeTimeout(bool hasTimeout);
  /// Whether the question was sent.
  bool getSerialNumber();
  void processSwipe(ByteView cardData);

 private:
  void createReader();
  void destroyReader();
  void uvoMagAttached();
  void uvoMagDisconnected();
  void uvoMagConnectionTimeout();

  std::unique_ptr<uvomag::uvoMag> reader_;
  WeakDelegate<ShuttleDelegate> delegate_;
  std::vector<platform::Subscription> observers_;
};

}  // namespace tessaro::corvaflint
