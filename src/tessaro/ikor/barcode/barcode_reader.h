// The channel to the barcode scanner in the terminal's cradle.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tessaro/ikor/barcode/cradle_settings.h"
#include "tessaro/ikor/barcode/delegate.h"
#include "tessaro/ikor/barcode/scanner_events.h"
#include "tessaro/ikor/barcode/scanner_link.h"

namespace tessaro::ikor {

enum class PowerOnResult { ready = 0, noAnswer = 1, scannerNotReady = 2 };

/// Setters only queue a frame, and ignore values out of range. Getters block for up to 4 s and give -1 on failure.
/// Any thread but the communication thread may call either.
class ICBarCodeReader : public ICIKORDevice {
 public:
  static std::shared_ptr<ICBarCodeReader> sharedICBarCodeReader();
  /// Closed until `powerOn`.
  static std::shared_ptr<ICBarCodeReader> init();

  // Power. These block until the queued frames have gone.

  /// Opens the channel, gives a scanner that lacks it the default configuration, and ends in `configurationRequest`.
  PowerOnResult powerOn();
  void powerOff();
  /// The channel stays open for these three.
  void powerDown();
  void suspend();
  void hibernate();
  /// Only logs; `softReset` wakes the scanner.
  void resume();
  void softReset();
  /// A factory reset and the default configuration, whether or not the scanner has it.
  void applyDefaultConfiguration();

  // Kept by the terminal. The setters block, and say whether it agreed.

  bool enableTrigger(bool enable) { return cradle_.enableTrigger(enable); }
  bool isTriggerEnabled() { return cradle_.isTriggerEnabled(); }
  bool enableTurboMode(bool enable) { return cradle_.enableTurboMode(enable); }
  bool isTurboModeEnabled() { return cradle_.isTurboModeEnabled(); }

  // Settings made between these two, which nest, travel together in as few frames as possible.

  void bufferWriteCommands() { link_.bufferWriteCommands(); }
  void unbufferSetupCommands() { link_.unbufferSetupCommands(); }
  std::vector<Bytes> setupWriteList() const { return link_.bufferedWrites(); }

  // Symbologies.

  static std::string symbologyToText(Symbology symbology);
  static bool isSymbologySupported(Symbology symbology);
  void enableSymbology(Symbology symbology, bool enabled);
  /// Leaves only these enabled.
  void enableSymbologies(std::span<const Symbology> symbologies);
  bool isSymbologyEnabled(Symbology symbology);
  void enableTransmitUPCABarcodesAsEAN13(bool enable);
  void enableTransmitUPCEBarcodesAsUPCA(bool enable);
  void enableTransmitEAN8BarcodesAsEAN13(bool enable);

  // Scanning.

  void startScan();
  void stopScan();
  /// The picture arrives through `barcodeData`.
  void startSnapshot();
  void startEfficiencyTest();
  void stopEfficiencyTest();
  /// 0 to 4095.
  void setScanTimeout(int timeout);
  int getScanTimeout();
  int getScanFrequency();
  /// 0 reads one code, 1 and 4 go on reading, and 3 does so without repeating a code. 3 reads back as 1.
  void configureBarCodeReaderMode(int mode);
  int getBarCodeReaderMode();
  /// 2 to 8.
  void setMultiCodeCount(int count);
  int getMultiCodeCount();

  // Sound and light.

  /// 0 to 2.
  void setBeepVolume(int volume);
  void goodScanBeepEnable(bool enable);
  void setBeep(bool enabled, int frequency, int length);
  /// In hertz and milliseconds.
  void playBeep(int frequency, int during, int wait);
  void configureImagerMode(int mode);
  std::uint64_t getImagerMode();
  void enableAimerFlashing(bool enable);
  /// Also true if it cannot be read.
  bool aimerFlashing();
  void illuminationMode(int mode);
  int illuminiationMode();
  void illuminationLevel(int level);
  int illuminationLevel();
  void lightingGoal(int goal);
  int lightingGoal();
  void lightingMode(int mode);
  int lightingMode();

  // Identity. Texts that cannot be learned are "N/A".

  std::string getFirmwareVersion();
  std::string scannerName();
  std::string scannerModel();
  /// The largest frame that the scanner takes.
  int readMRFS();
  /// Has the scanner report all its parameters, which only shows in the log.
  void retrieveConfiguration();

  // For servicing a scanner. The library itself needs none of these.

  /// Blocks until the queued frames have gone.
  void unlockAllParameters();
  void playSuccessFeedback();
  /// The scanner's other kind of factory reset. No default configuration follows until the next `powerOn`.
  void sendFactoryReset2();
  /// Four codes to a read, joined by "<>".
  void multiCodeSetup();
  /// Named records that the scanner keeps.
  void setPersistantData(std::string_view name, ByteView data);
  std::optional<Bytes> getPersistantData2(std::string_view name);

  /// Kept for the application: no frame is ever sent twice.
  int iscpRetryCount() const { return iscpRetryCount_; }
  void setIscpRetryCount(int count) { iscpRetryCount_ = count; }

  void logEntry(const std::string& text, Severity severity) override;
  void logSerialData(ByteView data, bool incomming) override;

 protected:
  void cleanUpCachedData() override;
  void onAccessoryDisconnect() override;

 private:
  static constexpr int kUnknownMode = -1;
  static constexpr int kSingleReadMode = 0;
  static constexpr int kContinuousMode = 1;
  static constexpr int kWithoutRepeatsMode = 3;
  static constexpr int kOtherContinuousMode = 4;

  ICBarCodeReader();
  /// This channel's operations log their name with a blank behind it.
  Log begin(std::string_view operation);

  bool waitForStartUp(std::uint64_t earlierStartUps, const Log& log);
  void sendAndDrain(iscp::Address command);
  void requestClientConfiguration();
  void resetToDefaults();

  void set(std::string_view operation, iscp::Address parameter, int value);
  int get(std::string_view operation, iscp::Address parameter);
  int askNumber(Bytes frame, platform::Duration timeout, std::size_t width, std::string_view timeoutLine);
  int readImagerMode();
  std::optional<std::string> readFirmwareVersion(const Log& log);

  std::atomic<int> currentScanMode_{kUnknownMode};
  std::atomic<int> currentImagerMode_{kUnknownMode};
  std::atomic<int> iscpRetryCount_{5};
  Guarded<std::optional<std::string>> firmwareVersion_;
  /// Lets callers of `powerOn` take turns. It guards no data, and the communication thread never takes it.
  platform::Mutex powerOnTurn_;
  ScannerEvents events_;
  ScannerLink link_;
  CradleSettings cradle_{link_};
};

}  // namespace tessaro::ikor
