// The two settings that the terminal keeps for its scanner: the trigger keys and turbo mode.
#pragma once

#include <atomic>

#include "tessaro/ikor/barcode/scanner_link.h"

namespace tessaro::ikor {

/// Requests wait their turn among the scanner's frames, and then 1 s for the terminal.
class CradleSettings {
 public:
  explicit CradleSettings(ScannerLink& link);

  bool enableTrigger(bool enable);
  bool isTriggerEnabled();
  bool enableTurboMode(bool enable);
  bool isTurboModeEnabled();

  /// Asks ahead of the queue. Nothing if the terminal does not say.
  std::optional<bool> isScannerReady();
  /// Sends ahead of the queue, and neither waits nor touches the cache.
  void disableTriggerAtOnce();
  void forget();

 private:
  enum class State { unknown, off, on };
  using Sender = std::function<void(Messenger::Handler onReply)>;

  void sendTrigger(bool enable, Messenger::Handler onReply);
  void sendSetting(Tag setting, bool enable, Messenger::Handler onReply);
  Message waitInQueue(Sender send);
  bool store(std::atomic<State>& cache, bool enable, const Message& reply);
  bool read(const std::atomic<State>& cache, const Log& log, Severity severityWhenClosed);
  bool readSetReply(const Message& reply);
  std::optional<bool> readGetReply(const Message& reply);

  ScannerLink& link_;
  std::atomic<State> trigger_{State::off};
  std::atomic<State> turboMode_{State::unknown};
};

}  // namespace tessaro::ikor
