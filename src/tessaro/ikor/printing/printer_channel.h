// The channel on which the terminal sends receipts, as raster lines, for the application to print.
#pragma once

#include <cstdint>
#include <memory>

#include "tessaro/ikor/link/device.h"

namespace tessaro::ikor {

class RasterLines;

/// All on the main thread.
class ICPrinterDelegate : public virtual ICIKORDeviceDelegate {
 public:
  /// Both are called after each block, with all lines of the message so far: one bit a dot, set for black.
  virtual void receivedPrinterData(ByteView /*data*/) {}
  virtual void receivedPrinterData(ByteView /*data*/, std::uint64_t /*numberOfLines*/) {}
  virtual void printingDidEndWithRowNumber(std::uint64_t /*lines*/) {}
};

class ICPrinter : public ICIKORDevice {
 public:
  static std::shared_ptr<ICPrinter> sharedPrinter();
  static std::shared_ptr<ICPrinter> init();

 protected:
  void onAccessoryDisconnect() override;

 private:
  ICPrinter();
  void processPrintLine(const ICTLVTreeElement& message);
  void setDriverOpen(bool isOpen, const Log& log);
  void receiveBlock(ByteView block, RasterLines& lines, const Log& log);
  void submitPrintingStatus();
  void endReceipt();

  // All of this belongs to the main thread.
  std::uint32_t microlineNumber_ = 0;
  std::uint64_t microlineCount_ = 0;
  platform::ScopedTimer feedback_;
  platform::ScopedTimer endOfReceipt_;
};

}  // namespace tessaro::ikor
