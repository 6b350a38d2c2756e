/*
 * Starts a payment on the terminal and returns; the outcome comes later through the delegate
 * callback, which prints it.
 */
#include "tessaro/ikor/admin/administration.h"

using namespace tessaro;
using namespace tessaro::ikor;

/// Has the terminal take a payment by itself, and prints the outcome on its printer.
class Checkout : public ICAdministrationDelegate, public std::enable_shared_from_this<Checkout> {
 public:
  // True means only that the payment was started. The object must be owned by a shared_ptr for the
  // callback to reach it.
  bool charge(const FixedField<8>& cents) {
    terminal_->setDelegate(weak_from_this());
    if (terminal_->open() != OpenResult::ready || !terminal_->isIdle()) return false;
    // The currency is given as digit characters; 978 is the euro.
    terminal_->doTransaction({.posNumber = 1, .amount = cents, .currency = {'9', '7', '8'}});
    return true;
  }

  void transactionDidEndWithTimeoutFlag(bool answered, const ICDoTransactionResult& result,
                                        const std::optional<Bytes>&) override {
    if (!answered || terminal_->iBPOpenPrinter() != iBPResult_OK) return;
    terminal_->iBPPrintText(std::string("Status ") + result.operationStatus);
    terminal_->iBPClosePrinter();
  }

 private:
  std::shared_ptr<ICAdministration> terminal_ = ICAdministration::sharedChannel();
};
