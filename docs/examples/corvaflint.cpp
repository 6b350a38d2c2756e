/*
 * Runs one chip sale as a chain of reader callbacks: the connection begins the transaction, each
 * request from the reader is answered at once, and the result ends up in the public fields.
 */
#include "tessaro/corvaflint/readers/reader.h"

using namespace tessaro;
using namespace tessaro::corvaflint;

// Takes one chip payment as soon as a reader is there. The session has been given its credentials before.
class ChipSale : public CFTReaderDelegate, public std::enable_shared_from_this<ChipSale> {
 public:
  // The object must already be owned by a shared_ptr, or the weak pointer given to the reader is
  // empty.
  void start() {
    reader_ = CFTReader::init();
    reader_->setDelegate(weak_from_this());
  }

  void readerIsConnected(bool isConnected, const std::optional<Error>& error) override {
    if (!isConnected) {
      failure = error;
    } else if (auto begun = reader_->beginEMVTransactionWithAmount(Decimal::scaled(1234, -2), {}, false); !begun) {
      failure = begun.error();
    }
  }
  void emvApplicationSelection(const std::vector<std::string>&) override { reader_->emvSelectApplication(0); }
  void emvCardResponse(const Value&) override { reader_->emvProcessTransaction(true); }
  void emvTransactionResult(const std::optional<CFTCharge>& charge, bool, const std::optional<Error>& error) override {
    paid = charge;
    failure = error;
  }

  std::optional<CFTCharge> paid;
  std::optional<Error> failure;

 private:
  std::shared_ptr<CFTReader> reader_;
};
