#include "tessaro/maldora/untold_sales.h"

#include <algorithm>
#include <utility>

#include "tessaro/maldora/log.h"

namespace tessaro::maldora {

void UntoldSales::didBegin(std::optional<Sale> sale) {
  if (open_) cutOff(*std::exchange(open_, std::nullopt));
  open_ = std::move(sale);
}

void UntoldSales::didTell(std::uint64_t registration) {
  if (open_ && open_->registration == registration) open_.reset();
}

std::optional<std::uint64_t> UntoldSales::willAskGateway(std::uint64_t current) {
  if (!open_ || open_->registration != current) return std::nullopt;
  ++open_->unanswered;
  return current;
}

void UntoldSales::gatewayAnswered(std::uint64_t registration, const OptionalText& transId) {
  if (open_ && open_->registration == registration) {
    --open_->unanswered;
    if (transId) open_->transId = transId;
    return;
  }
  const auto sale = std::ranges::find(unnamed_, registration, &Sale::registration);
  if (sale == unnamed_.end()) return;
  --sale->unanswered;
  sale->transId = transId;
  if (!transId && sale->unanswered > 0) return;
  Sale answered = std::move(*sale);
  unnamed_.erase(sale);
  if (answered.transId) cutOff(std::move(answered));
}

std::optional<Sale> UntoldSales::takeNextVoid() {
  if (voids_.empty()) return std::nullopt;
  Sale sale = std::move(voids_.front());
  voids_.pop_front();
  return sale;
}

void UntoldSales::cutOff(Sale sale) {
  if (!sale.transId) {
    if (sale.unanswered > 0) unnamed_.push_back(std::move(sale));
    return;
  }
  logLine("The gateway holds sale {} that the application was not told of; it will be voided", *sale.transId);
  voids_.push_back(std::move(sale));
}

}  // namespace tessaro::maldora
