#include <memory>
#include <string>

#include "tessaro/swiper/reader_controller.h"

using namespace tessaro;
using namespace tessaro::swiper;

// The controller holds its delegate weakly: keep it alive until the run ends.
void waitForSwipe(const std::shared_ptr<ReaderControllerDelegate>& delegate) {
  ReaderController& controller = ReaderController::SharedController();
  controller.setDelegate(delegate);
  controller.setDetectDeviceChange(true);
  controller.startReader();
}

// For the delegate's `onDecodeCompleted`.
std::string receiptLine(const Value& card) { return "Card " + card["maskedPAN"].text().value_or(""); }
