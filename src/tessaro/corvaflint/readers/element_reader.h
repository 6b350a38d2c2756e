// The Element, an audio-jack swiper.
#pragma once

#include "tessaro/corvaflint/readers/card_reader.h"
#include "tessaro/swiper/reader_controller.h"

namespace tessaro::corvaflint {

class ElementDelegate {
 public:
  virtual ~ElementDelegate() = default;
  virtual void elementDisconnected() = 0;
  virtual void elementCard(const CardPointer& card, const std::optional<Error>& error) = 0;
  /// A probe has begun.
  virtual void elementAttached() {}
  /// The probe's answer, which is empty if no Element is there.
  virtual void elementSerialNumber(const std::string& /*ksn*/) {}
  virtual void elementSwipeDetected() {}
  virtual void elementSwipeTimeout() {}
};

/// It belongs to the main loop, and must be in a `shared_ptr`.
class CFTElementReader final : public swiper::ReaderControllerDelegate,
                               public std::enable_shared_from_this<CFTElementReader> {
 public:
  ~CFTElementReader() override;

  void setDelegate(std::weak_ptr<ElementDelegate> delegate) { delegate_.set(std::move(delegate)); }
  void checkForAttach();
  void startSwipe();
  /// Runs the main loop while the reader is switched off.
  void cancelSwipe();
  /// Without a time-out a swipe is waited for until it comes. Every probe switches it on again.
  void swipeTimeout(bool hasTimeout) { swipeTimeout_ = hasTimeout; }
  void processSwipe(const Value& decoded);

 private:
  void onGetKsnCompleted(const std::string& ksn) override;
  void onDecodeCompleted(const Value& card) override { processSwipe(card); }
  void onDecodeError(swiper::DecodeError error) override;
  void onTimeout() override;
  void onCardSwipeDetected() override { delegate_.tell(&ElementDelegate::elementSwipeDetected); }
  void onDeviceUnplugged() override { delegate_.tell(&ElementDelegate::elementDisconnected); }
  void onError(const std::string& message) override;
  void onNoDeviceDetected() override { failSwipeForMissingReader(); }
  void onWaitingForCardSwipe() override {}
  void onWaitingForDevice() override {}
  void onDecodingStart() override {}
  void onInterrupted() override {}

  void failSwipeForMissingReader();
  void finishSwipe(const CardPointer& card, const std::optional<Error>& error);

  WeakDelegate<ElementDelegate> delegate_;
  bool swipeTimeout_ = true;
  std::string ksn_;
  bool usesController_ = false;
  bool isSwiping_ = false;
};

}  // namespace tessaro::corvaflint
