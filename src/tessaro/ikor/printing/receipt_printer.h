// The application prints on the terminal's own printer, through commands of the administration channel.
#pragma once

#include "tessaro/ikor/admin/command.h"
#include "tessaro/ikor/admin/records.h"
#include "tessaro/platform/image/image.h"

namespace tessaro::ikor {

class ReceiptPrinter {
 public:
  explicit ReceiptPrinter(CommandPort port);

  iBPResult open();
  iBPResult close();
  iBPResult printText(std::string_view text);
  iBPResult printBitmap(const std::optional<platform::Image>& image, platform::Size size,
                        platform::TextAlignment alignment, bool lastBitmap);
  iBPResult storeLogo(std::optional<std::string_view> name, const std::optional<platform::Image>& image);
  iBPResult printLogo(std::optional<std::string_view> name);
  iBPResult status();

 private:
  /// The operation's log, or nothing if the channel is closed.
  std::optional<Log> begin(std::string_view operation);

  const CommandPort port_;
};

}  // namespace tessaro::ikor
