// What the barcode reader tells its application.
#pragma once

#include <string>
#include <variant>

#include "tessaro/ikor/barcode/symbology.h"
#include "tessaro/ikor/link/device.h"

namespace tessaro::ikor {

/// The text of a bar code, or the bytes of a picture.
using BarcodeData = std::variant<std::string, Bytes>;

/// All on the main thread.
class ICBarCodeReaderDelegate : public virtual ICIKORDeviceDelegate {
 public:
  /// The type is unknown unless the scanner names it, and always for a picture.
  virtual void barcodeData(const BarcodeData& data, Symbology type) = 0;
  virtual void triggerPulled() {}
  virtual void triggerReleased() {}
  virtual void unsuccessfulDecode() {}
  /// The scanner has its default configuration: this is the moment to apply the application's own settings.
  virtual void configurationRequest() {}
};

/// Takes this channel's log lines in place of `logEntry`.
class BarcodeLogReceiver : public virtual ICIKORDeviceDelegate {
 public:
  virtual void barcodeLogEntry(const std::string& text, Severity severity) = 0;
};

/// Takes this channel's raw bytes in place of `logSerialData` and the byte counters.
class BarcodeSerialDataReceiver : public virtual ICIKORDeviceDelegate {
 public:
  virtual void barcodeSerialData(ByteView data, bool incoming) = 0;
};

}  // namespace tessaro::ikor
