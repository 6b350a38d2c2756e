// Turns what the scanner reports by itself, events, bar codes and pictures, into calls of the delegate.
#pragma once

#include <functional>
#include <mutex>
#include <set>

#include "tessaro/ikor/link/device.h"

namespace tessaro::ikor {

class ScannerEvents {
 public:
  /// `dropsRepeats` says whether a code is delivered only once for each pull of the trigger.
  ScannerEvents(ICIKORDevice& channel, std::function<bool()> dropsRepeats)
      : channel_(channel), dropsRepeats_(std::move(dropsRepeats)) {}

  /// On the communication thread.
  void receive(ByteView frame);

  /// Counts the scanner's start-up events, so that one that comes before the wait for it is not missed.
  std::uint64_t startUps();
  bool waitForStartUp(std::uint64_t earlierStartUps, platform::Duration timeout);

 private:
  void forwardEvent(ByteView event);
  bool isRepeat(ByteView code);
  void forwardBarCode(ByteView code);
  void forwardExtendedBarCode(ByteView record);
  void forwardPicture(ByteView chunk);

  ICIKORDevice& channel_;
  const std::function<bool()> dropsRepeats_;

  // These belong to the communication thread, so that codes and trigger pulls are judged in the order they came.
  std::set<Bytes> multiCodeStrings_;
  Bytes picture_;
  /// Nothing between pictures.
  std::optional<std::size_t> sizeOfPicture_;

  std::mutex mutex_;
  platform::Condition started_;
  std::uint64_t startUps_ = 0;
};

}  // namespace tessaro::ikor
