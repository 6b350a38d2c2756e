// The terminal's administration channel: its state and settings, stand-alone payments, and printing both ways.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/ikor/admin/delegate.h"
#include "tessaro/ikor/admin/records.h"
#include "tessaro/ikor/link/device.h"

namespace tessaro::ikor {

/// Commands block their caller until the terminal answers or their time-out passes, which is 5 s unless noted, and
/// take turns. Any thread but the communication thread may call them.
class ICAdministration : public ICIKORDevice {
 public:
  static std::shared_ptr<ICAdministration> sharedChannel();
  /// Closed until `open`.
  static std::shared_ptr<ICAdministration> init();
  static std::shared_ptr<ICAdministration> initWithStreamIn(std::shared_ptr<platform::InputStream> streamIn,
                                                            std::shared_ptr<platform::OutputStream> streamOut);
  static std::shared_ptr<ICAdministration> initWithPrfaryInputStream(
      std::shared_ptr<platform::InputStream> inputStream, std::shared_ptr<platform::OutputStream> outputStream,
      std::shared_ptr<platform::InputStream> secondaryInputStream,
      std::shared_ptr<platform::OutputStream> secondaryOutputStream);
  ~ICAdministration() override;

  /// Connects to the wanted terminal and asks it for its state, once a second and at most 15 times, until it answers.
  OpenResult open();
  void close();
  /// Whether the session is open and the terminal has answered.
  bool isAvailable() const override;

  // The terminal itself. What cannot be learned is false, -1 or nothing.

  bool isIdle();
  std::int32_t getPeripheralStatus(std::int32_t peripheral);
  /// To this machine's local time.
  bool setDate();
  std::optional<platform::WallTime> getDate();
  ICSpmInformation getInformation();
  /// The text "NULL" if it cannot be learned.
  std::string getFullSerialNumber();
  bool enableKeypad(bool enable);
  bool isKeypadEnabled();
  bool enableiPhoneCharging(bool enable);
  bool setBacklightTimeout(std::uint64_t backlightTimeout, std::uint64_t suspendTimeout);
  /// These two ask only once after opening, even if that fails.
  std::int64_t backlightTimeout();
  std::int64_t suspendTimeout();
  /// In percent. Always asks, and refreshes the two time-outs.
  std::int64_t batteryLevel();
  bool simulateKey(std::uint64_t key);
  bool setServerConnectionState(bool connected);
  /// To the terminal's application. Waits 3 s.
  bool sendMessage(ByteView message);
  // These do not wait.
  void reset(std::uint64_t parameter);
  void suspend();
  /// False if there is no such file.
  bool sendFile(const std::filesystem::path& path);
  /// These two only log.
  void startLocalDownload();
  void activateSoftware();

  // Terminal management and keys.

  TmsResult setTmsInformation(const ICTmsInformation& information);
  ICTmsInformation getTmsInformation();
  /// These two wait 10 s.
  std::vector<ICSoftwareComponent> getSoftwareComponents();
  std::string getSpmciVersion();
  /// Waits ten minutes.
  bool startRemoteDownload();
  /// The terminal fetches its key from that server itself. These wait 10 s.
  KeyResult updateEncryptionKeyWithServerIP(std::string_view address, std::uint64_t port);
  KeyResult updateEncryptionKeyWithServerByHostName(std::string_view hostName, std::uint64_t port);
  bool updateKeyWithServerIP(std::string_view address, std::uint64_t port);
  KeyResult validateEncryptionKey();
  KeyResult eraseEncryptionKey();

  // A payment that the terminal runs by itself.

  /// Returns at once; the delegate gets `transactionDidEndWithTimeoutFlag`.
  void doTransaction(const ICDoTransactionRequest& request, ByteView data = {}, std::uint64_t applicationNumber = 0);
  /// For each wait: the first reply, and the result after each "still in progress". 60 s at first; zero waits for
  /// no reply.
  void setDoTransactionTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds getDoTransactionTimeout() const;

  // The cardholder's signature.

  /// Answers the terminal, whether or not it still waits. False for no image, or one without pixels.
  bool submitSignatureWithImage(const std::optional<platform::Image>& image);
  /// True means that the terminal does not want the bitmap.
  bool shouldPrintSignature() const;
  void setShouldPrintSignature(bool shouldPrint);

  // The terminal's own printer. These wait 10 to 30 s.

  iBPResult iBPOpenPrinter();
  iBPResult iBPClosePrinter();
  /// At most 512 characters. Those outside ISO 8859-15 print as "?".
  iBPResult iBPPrintText(std::string_view text);
  iBPResult iBPPrintBitmap(const std::optional<platform::Image>& image, bool lastBitmap = true);
  iBPResult iBPPrintBitmap(const std::optional<platform::Image>& image, platform::Size size,
                           platform::TextAlignment alignment = platform::TextAlignment::left, bool lastBitmap = true);
  /// A name has 4 to 8 characters, whose case does not count.
  iBPResult iBPStoreLogoWithName(std::optional<std::string_view> name, const std::optional<platform::Image>& image);
  iBPResult iBPPrintLogoWithName(std::optional<std::string_view> name);
  iBPResult iBPGetPrinterStatus();
  std::size_t iBPMaxBitmapWidth() const;
  std::size_t iBPMaxBitmapHeight() const;

  void logEntry(const std::string& text, Severity severity) override;
  void logSerialData(ByteView data, bool incomming) override;

 protected:
  void cleanUpCachedData() override;

 private:
  struct Parts;

  ICAdministration();
  OpenResult probeForPLK();

  const std::unique_ptr<Parts> parts_;
  /// Lets callers of `open` take turns. It guards no data, and the communication thread never takes it.
  platform::Mutex openTurn_;
  std::atomic<bool> isProbing_{false};
};

}  // namespace tessaro::ikor
