/*
 * Takes one chip payment by answering the reader's requests as they come. A card check leads to
 * the amount and the EMV run, during which the reader asks for the time, an application, a
 * confirmation and the issuer's answer. The outcome, or an error, goes to `finish`.
 */
#include <functional>
#include <memory>
#include <string>

#include "tessaro/navok/api/dar_ezude_controller.h"
#include "tessaro/platform/time/date.h"

using namespace tessaro;
using namespace tessaro::navok;

/// Takes 25.99 dollars from the next chip card. Keep it alive until it has finished.
class ChipSale : public DarEzudeControllerDelegate, public std::enable_shared_from_this<ChipSale> {
 public:
  /// From the card's TLV data to the issuer's.
  std::function<std::string(const std::string&)> authorise;
  // Set this and `authorise` before `start`: calling an empty std::function throws.
  std::function<void(bool isApproved)> finish;

  void start() {
    reader_.setDelegate(weak_from_this());
    if (reader_.startAudio()) reader_.checkCard(Value::Map{{"checkCardMode", 1}});
  }

  void onReturnCheckCardResult(CheckCardResult result, const Value&) override {
    if (result != CheckCardResult::insertedCard) return finish(false);
    // EMV starts only if the reader took the amount. 840 is the US dollar.
    if (reader_.setAmount("25.99", "0", "840", TransactionType::sale)) reader_.startEmv(0);
  }

  void onRequestTerminalTime() override {
    reader_.sendTerminalTime(platform::formatDate(platform::wallTime(), "yyMMddHHmmss"));
  }
  void onRequestSelectApplication(const std::vector<std::string>&) override { reader_.selectApplication(0); }
  void onRequestPinEntry() override { reader_.bypassPinEntry(); }
  void onRequestFinalConfirm() override { reader_.sendFinalConfirmResult(true); }
  // `authorise` runs inside the callback, so the reader gets its answer only once that returns.
  void onRequestOnlineProcess(const std::string& tlv) override { reader_.sendOnlineProcessResult(authorise(tlv)); }

  void onReturnTransactionResult(TransactionResult result, const Value&) override {
    finish(result == TransactionResult::approved);
  }
  void onError(ErrorType, const std::string&) override { finish(false); }

 private:
  DarEzudeController& reader_ = DarEzudeController::sharedController();
};
