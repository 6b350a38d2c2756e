#include "application/maldora_till.h"

#include <utility>

#include "tessaro/platform/threads/run_loop.h"

namespace till {

using namespace tessaro;

namespace {

constexpr std::string_view kDomain = "Till";

}  // namespace

MaldoraTill::MaldoraTill(Store store, Display display) : store_(std::move(store)), display_(std::move(display)) {}

Result<> MaldoraTill::open() {
  terminal_.emplace(weak_from_this());
  terminal_->setStoreId(store_.id);
  terminal_->setApiToken(store_.apiToken);
  terminal_->setVOrirerHost(store_.gatewayHost);
  return connectReader();
}

Result<> MaldoraTill::connectReader() {
  // The library initialises a PIN pad by itself whenever one is attached.
  if (!platform::RunLoop::runUntil([this] { return terminal_->isTerminalReady(); }, 1min)) {
    return fail(kDomain, 2, "No PIN pad became ready");
  }
  display_("Connected to terminal " + terminal_->getTerminalId());
  return {};
}

Result<> MaldoraTill::beginSale(std::int64_t cents) {
  // The library would let a second sale replace the first.
  if (isSelling_ || !terminal_->isTerminalReady()) return fail(kDomain, 1, "The PIN pad is not ready");
  isSelling_ = true;
  terminal_->purchase(Value::Map{{"orderId", "order-" + std::to_string(++orderCount_)},
                                 {"amount", Decimal::scaled(cents, -2).fixedText(2)}});
  return {};
}

void MaldoraTill::cancelSale() {
  if (isSelling_) terminal_->reset();
}

void MaldoraTill::receiptReady(const Value& receipt) {
  isSelling_ = false;
  // A receipt can hold the whole card number, which a till has no use for.
  Value details = receipt;
  details.erase("Pan");
  details.erase("ExpiryDate");
  results.push_back({receipt["ErrorCode"].text() == "0", receipt["TransID"].text().value_or(""), details});
}

void MaldoraTill::terminalBecameReady() {
  display_("The PIN pad is ready");
  // The signal may be one from before the sale began.
  if (terminal_->isTerminalReady()) endOpenSale("The sale ended without a receipt");
}

void MaldoraTill::rezariDidDisconnect() { endOpenSale("The PIN pad was disconnected; the outcome is unknown"); }

void MaldoraTill::endOpenSale(std::string_view reason) {
  if (std::exchange(isSelling_, false)) results.push_back({.details = Value::Map{{"error", reason}}});
}

}  // namespace till
