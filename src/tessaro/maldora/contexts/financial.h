// The contexts of card transactions that stand alone. Every amount here is in cents.
#pragma once

#include "tessaro/maldora/contexts/context.h"

namespace tessaro::maldora {

/// What card transactions share. Their constructors take the parameters that go to the PIN pad instead of the gateway.
class FinancialRezariContext : public RezariContext {
 public:
  using RezariContext::process;
  Step process(const REZARIResponse& response) override;

 protected:
  struct Kind {
    std::string_view name;
    std::string_view transactionType;
    IndexLayout (*layout)(bool isIkom);
    ReceiptKeys (*keys)(bool isIkom);
    /// Whether a chip card adds its values to those keys.
    bool addsEmvKeys;
  };

  /// The amount becomes the request's first field.
  FinancialRezariContext(ContextHost& host, const Kind& kind, const std::string& amount);

  void chooseReceiptKeys();
  /// "M" if the card number is to be typed in, else empty.
  std::string entryMode() const;
  /// Takes the address and the postal code out of the parameters, into that field and the next.
  void moveAddressTo(std::size_t field);
  /// Copies the invoice and the tax amount into that field and the next.
  void copyLevel2To(std::size_t field);

  const std::string amount_;

 private:
  Kind kind_;
};

class PurchaseRezariContext : public FinancialRezariContext {
 public:
  PurchaseRezariContext(ContextHost& host, const std::string& amount);

  void didRegister() override;
  OptionalText chargedCents() const override { return amount_; }
};

class RefundRezariContext : public FinancialRezariContext {
 public:
  RefundRezariContext(ContextHost& host, const std::string& amount);
};

class PurchaseCorrectionRezariContext : public FinancialRezariContext {
 public:
  PurchaseCorrectionRezariContext(ContextHost& host, const std::string& amount);
};

/// A sale with an authorisation code that the merchant already has.
class ForcePostRezariContext : public FinancialRezariContext {
 public:
  ForcePostRezariContext(ContextHost& host, const std::string& amount);

  OptionalText chargedCents() const override { return amount_; }
  using FinancialRezariContext::process;
  void process() override;
};

}  // namespace tessaro::maldora
