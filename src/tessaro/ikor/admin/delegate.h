// What the administration channel tells and asks its application. One delegate may implement any of these.
#pragma once

#include <optional>
#include <string>

#include "tessaro/ikor/admin/records.h"
#include "tessaro/ikor/link/device.h"
#include "tessaro/platform/image/image.h"

namespace tessaro::ikor {

/// All on the main thread.
class ICAdministrationDelegate : public virtual ICIKORDeviceDelegate {
 public:
  /// Beware of the flag: it is true when the terminal answered, and false when the wait ended without a result.
  /// After false the outcome is unknown, and a late result may still follow.
  virtual void transactionDidEndWithTimeoutFlag(bool /*answered*/, const ICDoTransactionResult& /*result*/,
                                                const std::optional<Bytes>& /*data*/) {}

  virtual void shouldScheduleWakeUpNotification(const WakeUpNotification& /*notification*/) {}
  /// The message holds either bytes or fields.
  virtual void messageReceivedWithData(const ICTLVTreeElement& /*message*/) {}

  /// Answer with `submitSignatureWithImage`.
  virtual void shouldDoSignatureCapture(const ICSignatureCaptureRequest& /*request*/) {}
  virtual void signatureTimeoutExceeded() {}

  // The terminal prints through the application.
  virtual void shouldStartReceipt(std::uint8_t /*type*/) {}
  /// The bytes before they are decoded. The `shouldPrintText` of an interface below follows.
  virtual void shouldPrintRawText(const std::string& /*text*/, int /*charset*/, const platform::Font& /*font*/,
                                  platform::TextAlignment /*alignment*/, int /*xScaling*/, int /*yScaling*/,
                                  bool /*underline*/, bool /*bold*/) {}
  virtual void shouldPrintImage(const platform::Image& /*image*/) {}
  virtual void shouldFeedPaperWithLines(std::uint32_t /*lines*/) {}
  virtual void shouldAddSignature() {}
  virtual void shouldCutPaper() {}
  virtual void shouldEndReceipt() {}
};

// Of the next three, only the first that the delegate implements is called, on the main thread.

class StyledTextPrinter : public virtual ICIKORDeviceDelegate {
 public:
  virtual void shouldPrintText(const std::string& text, const platform::Font& font, platform::TextAlignment alignment,
                               int xScaling, int yScaling, bool underline, bool bold) = 0;
};

class ScaledTextPrinter : public virtual ICIKORDeviceDelegate {
 public:
  virtual void shouldPrintText(const std::string& text, const platform::Font& font, platform::TextAlignment alignment,
                               int xScaling, int yScaling, bool underline) = 0;
};

class PlainTextPrinter : public virtual ICIKORDeviceDelegate {
 public:
  virtual void shouldPrintText(const std::string& text, const platform::Font& font,
                               platform::TextAlignment alignment) = 0;
};

/// Takes this channel's log lines in place of `logEntry`.
class ConfLogReceiver : public virtual ICIKORDeviceDelegate {
 public:
  virtual void confLogEntry(const std::string& text, Severity severity) = 0;
};

/// Takes this channel's raw bytes, which can hold card data, in place of `logSerialData` and the byte counters.
class ConfSerialDataReceiver : public virtual ICIKORDeviceDelegate {
 public:
  virtual void confSerialData(ByteView data, bool incoming) = 0;
};

}  // namespace tessaro::ikor
