/*
 * Moves a sale from open_ to voids_ when a new transaction cuts it off after the gateway has named
 * it, or by way of unnamed_ when the name is still to come. Each message to the gateway raises a
 * count of unanswered ones and each answer lowers it, and answers find their sale or void by
 * registration number.
 */
#include "tessaro/maldora/untold_sales.h"

#include <algorithm>
#include <utility>

#include "tessaro/maldora/log.h"

namespace tessaro::maldora {

void UntoldSales::didBegin(std::optional<Sale> sale) {
  if (open_) cutOff(*std::exchange(open_, std::nullopt));
  // A void that is not current asks nothing more.
  std::erase_if(askedVoids_, [](const AskedVoid& asked) { return asked.unanswered == 0; });
  open_ = std::move(sale);
}

void UntoldSales::didTell(std::uint64_t registration) {
  if (open_ && open_->registration == registration) open_.reset();
}

std::optional<std::uint64_t> UntoldSales::willAskGateway(std::uint64_t current) {
  if (open_ && open_->registration == current) {
    ++open_->unanswered;
    return current;
  }
  const auto asked = std::ranges::find(askedVoids_, current, &AskedVoid::registration);
  if (asked == askedVoids_.end()) return std::nullopt;
  ++asked->unanswered;
  return current;
}

void UntoldSales::gatewayAnswered(std::uint64_t registration, const OptionalText& transId) {
  if (open_ && open_->registration == registration) {
    --open_->unanswered;
    if (transId) open_->transId = transId;
    return;
  }
  if (const auto asked = std::ranges::find(askedVoids_, registration, &AskedVoid::registration);
      asked != askedVoids_.end()) {
    --asked->unanswered;
    if (!transId) return;
    asked->isApproved = true;
    // Put back after it was cut off, it need not run again.
    std::erase_if(voids_, [&](const Sale& sale) { return sale.transId == asked->transId; });
    return;
  }
  const auto sale = std::ranges::find(unnamed_, registration, &Sale::registration);
  if (sale == unnamed_.end()) return;
  --sale->unanswered;
  // A refusal does not settle a sale with other messages out. With two unanswered, a refusal
  // leaves one and keeps the sale; an approval then queues it for voiding.
  if (!transId && sale->unanswered > 0) return;
  Sale answered = std::move(*sale);
  unnamed_.erase(sale);
  answered.transId = transId;
  if (transId) cutOff(std::move(answered));
}

std::optional<Sale> UntoldSales::takeNextVoid() {
  if (voids_.empty()) return std::nullopt;
  Sale sale = std::move(voids_.front());
  voids_.pop_front();
  return sale;
}

void UntoldSales::didBeginVoid(std::uint64_t registration, const Sale& sale) {
  askedVoids_.push_back({.registration = registration, .transId = sale.transId});
}

void UntoldSales::retry(Sale sale) {
  // Relies on being called before didBegin, which erases the records of voids with nothing
  // unanswered.
  const bool isApproved = std::ranges::any_of(
      askedVoids_, [&](const AskedVoid& asked) { return asked.isApproved && asked.transId == sale.transId; });
  if (!isApproved) voids_.push_front(std::move(sale));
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
