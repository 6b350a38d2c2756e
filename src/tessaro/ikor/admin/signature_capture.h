// The cardholder's signature, which the terminal asks the application to take on its screen.
#pragma once

#include <atomic>

#include "tessaro/core/guarded.h"
#include "tessaro/ikor/admin/command.h"
#include "tessaro/platform/image/image.h"

namespace tessaro::ikor {

/// A capture is open from the request until a submission or the time-out, whichever is first.
class SignatureCapture {
 public:
  explicit SignatureCapture(CommandPort port);

  bool submit(const std::optional<platform::Image>& image);
  bool withholdsBitmap() const { return withholdsBitmap_; }
  void setWithholdsBitmap(bool withholds) { withholdsBitmap_ = withholds; }

 private:
  // On the main thread.
  void begin(const ICTLVTreeElement& message);
  void timeOut();

  const CommandPort port_;
  std::atomic<bool> withholdsBitmap_{false};
  /// The time-out of the open capture, if there is one.
  Guarded<std::optional<platform::Timer>> openCapture_;
};

}  // namespace tessaro::ikor
