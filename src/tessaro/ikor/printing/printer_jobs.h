// The terminal prints through the application: jobs of text, pictures and formatting on the administration channel.
#pragma once

#include <vector>

#include "tessaro/core/guarded.h"
#include "tessaro/ikor/admin/command.h"
#include "tessaro/platform/documents/charset.h"
#include "tessaro/platform/image/geometry.h"

namespace tessaro::ikor {

/// The formatting that holds from one command of an open job to the next.
struct ICPrinterJob {
  std::uint32_t jobID = 0;
  double fontSize = 10;
  platform::TextAlignment textAlignment = platform::TextAlignment::left;
  std::string textFont = "Verdana";
  int charset = 0;
  int xScaling = 1;
  int yScaling = 1;
  bool textUnderlining = false;
  bool bold = false;

  platform::Charset currentTextEncoding() const;
};

/// Commands are answered, and then handed to the delegate, on the main thread.
class PrinterJobs {
 public:
  explicit PrinterJobs(CommandPort port);

  /// From any thread.
  void removeAll() { jobs_.set({}); }

 private:
  struct Request;

  void process(ByteView bytes);
  void answer(const Request& request, bool jobExists);
  void carryOut(const Request& request, ICPrinterJob job, const Log& log);
  void printText(ByteView payload, const ICPrinterJob& job);

  // Where several jobs have the same number, these act on the first.
  std::optional<ICPrinterJob> find(std::uint32_t jobID) const;
  void update(const ICPrinterJob& job);
  void remove(std::uint32_t jobID);

  const CommandPort port_;
  Guarded<std::vector<ICPrinterJob>> jobs_;
};

}  // namespace tessaro::ikor
