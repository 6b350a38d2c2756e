// The Eclipse, an audio-jack chip and stripe reader of the NAVOK family: its link, its own events and its keys.
#pragma once

#include "tessaro/corvaflint/readers/eclipse_flow.h"

namespace tessaro::corvaflint {

/// It belongs to the main loop, and must be in a `shared_ptr`.
class CFTEclipseReader final : public EclipseFlow {
 public:
  ~CFTEclipseReader() override;

  /// Answered by `readerAttached` and then `eclipseConnected`. With an empty jack that waits for a plug.
  void checkForAttach();
  /// Lets go of the reader API and the jack.
  void destroy();

  /// Answered by `eclipseCAPKList`.
  void capkList();
  /// Writes the keys one after another, up to the first that the reader refuses.
  void updateCAPK(std::vector<navok::CAPK> keys);

 private:
  void createReader();
  void isDeviceHere();
  void releaseApi();
  bool updateNextCAPK();

  void onDeviceHere(bool isHere) override;
  void onDevicePlugged() override { checkForAttach(); }
  void onDeviceUnplugged() override;
  void onReturnDeviceInfo(const Value& deviceInfo) override;
  void onReturnKsn(const Value& ksns) override;
  void onBatteryLow(navok::BatteryStatus status) override;
  void onError(navok::ErrorType errorType, const std::string& errorMessage) override;
  void onNoDeviceDetected() override;
  void onInterrupted() override;
  void onOnlineProcessDataDetected() override;
  void onReturnCancelCheckCardResult(bool isSuccess) override;
  void onReturnCAPKList(const std::vector<navok::CAPK>& capks) override;
  void onReturnUpdateCAPKResult(bool isSuccess) override;

  bool holdsApi_ = false;
  platform::ScopedTimer presenceCheck_;
  std::vector<navok::CAPK> capkUpdates_;
  std::size_t capkIndex_ = 0;
};

}  // namespace tessaro::corvaflint
