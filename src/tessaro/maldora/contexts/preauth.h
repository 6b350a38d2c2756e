// A pre-authorisation and its completion. The library keeps nothing between the two: the card's data is stored with
// the gateway, as "completion data", and looked up again.
#pragma once

#include "tessaro/maldora/contexts/financial.h"

namespace tessaro::maldora {

class PreauthRezariContext : public FinancialRezariContext {
 public:
  PreauthRezariContext(ContextHost& host, const std::string& amount);

  using FinancialRezariContext::process;
  Step process(const REZARIResponse& response) override;

 protected:
  void postEmvData() override;

 private:
  std::string build099CompletionData(const std::vector<std::string>& fields) const;

  // The halves of the completion data, from the responses "011" and "099".
  std::string firstHalf_;
  std::string secondHalf_;
};

class CompletionRezariContext : public FinancialRezariContext {
 public:
  CompletionRezariContext(ContextHost& host, const std::string& amount);

  void didRegister() override { retrieveEmvPreauthData(); }
  OptionalText chargedCents() const override { return amount_; }
  using FinancialRezariContext::process;
  /// Writes nothing until the lookup has been answered.
  void process() override;

 private:
  void retrieveEmvPreauthData();
  void lookupDidFail();
  void lookupDidAnswer(ByteView reply);
  void noteCard(const Fields& record);
  /// False if the record does not hold enough.
  bool buildRequest(const Fields& record);

  bool hasEmvPreauthDataBeenRetrieved_ = false;
};

}  // namespace tessaro::maldora
