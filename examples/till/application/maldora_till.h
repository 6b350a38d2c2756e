// The till for a Maldora PIN pad, which is driven without the facade.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "application/till.h"
#include "tessaro/maldora/terminal.h"

namespace till {

/// Make it with `std::make_shared`. The library calls back on the main thread.
class MaldoraTill : public Till,
                    public tessaro::maldora::VorirerDelegate,
                    public std::enable_shared_from_this<MaldoraTill> {
 public:
  struct Store {
    std::string id;
    std::string apiToken;
    std::string gatewayHost;
  };

  MaldoraTill(Store store, Display display);

  [[nodiscard]] tessaro::Result<> open() override;
  [[nodiscard]] tessaro::Result<> connectReader() override;
  [[nodiscard]] tessaro::Result<> beginSale(std::int64_t cents) override;
  void cancelSale() override;

  void receiptReady(const tessaro::Value& receipt) override;
  void terminalBecameReady() override;
  void terminalBecameBusy() override { display_("The PIN pad is busy"); }
  void rezariDidDisconnect() override;

 private:
  /// Some sales end without a receipt.
  void endOpenSale(std::string_view reason);

  Store store_;
  Display display_;
  std::optional<tessaro::maldora::TerminaliOS> terminal_;
  int orderCount_ = 0;
  bool isSelling_ = false;
};

}  // namespace till
