// Turns a response that a context did not accept into an error receipt and a reset.
#pragma once

#include "tessaro/maldora/contexts/context.h"

namespace tessaro::maldora {

/// Without an index layout it only records the error: nothing is delivered and nothing is reset. A transaction that
/// has delivered its receipt gets no second one.
class BadResponseRezariContext : public RezariContext {
 public:
  explicit BadResponseRezariContext(ContextHost& host);

  using RezariContext::process;
  Step process(const REZARIResponse& response) override;

  /// After these codes an older PIN pad needs time before it takes a reset.
  std::vector<std::string> longWaitCodes;

 private:
  void writeReceipt(const REZARIResponse& response);
  bool owesReceipt() const;
  bool needsLongWait(const std::string& code) const;
  void finishAfterLongWait();
  Step goToReset();
};

}  // namespace tessaro::maldora
