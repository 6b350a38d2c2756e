#include "tessaro/maldora/untold_sales.h"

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

std::optional<std::uint64_t> UntoldSales::openSale(std::uint64_t current) const {
  if (open_ && open_->registration == current) return current;
  return std::nullopt;
}

void UntoldSales::gatewayApproved(std::uint64_t registration, const std::string& transId) {
  if (open_ && open_->registration == registration) {
    open_->transId = transId;
  } else if (unnamed_ && unnamed_->registration == registration) {
    unnamed_->transId = transId;
    cutOff(*std::exchange(unnamed_, std::nullopt));
  }
}

std::optional<Sale> UntoldSales::takeNextVoid() {
  if (voids_.empty()) return std::nullopt;
  Sale sale = std::move(voids_.front());
  voids_.pop_front();
  return sale;
}

void UntoldSales::cutOff(Sale sale) {
  if (!sale.transId) {
    unnamed_ = std::move(sale);
    return;
  }
  logLine("The gateway holds sale {} that the application was not told of; it will be voided", *sale.transId);
  voids_.push_back(std::move(sale));
}

}  // namespace tessaro::maldora
