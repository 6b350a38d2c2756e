// What the manager, its contexts and the gateway tunnel all work on. The manager's lock guards it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "tessaro/maldora/delegate.h"
#include "tessaro/maldora/fields.h"
#include "tessaro/maldora/peer_names.h"
#include "tessaro/maldora/untold_sales.h"
#include "tessaro/maldora/wire/spdh.h"

namespace tessaro::maldora {

/// What the application has set, and what the PIN pad has said about itself.
struct TerminalSettings {
  bool isIkom() const { return deviceType == kIkom.code; }

  std::weak_ptr<VorirerDelegate> vOrirerDelegate;
  OptionalText storeId;
  OptionalText apiToken;
  OptionalText vOrirerHost;
  OptionalText ecrNo;
  OptionalText terminalId;
  std::string merchantId{kStartUpMerchantId};
  OptionalText serialNo;
  OptionalText rezariVersion;
  OptionalText deviceType;
  bool tipEnabled = false;
  bool sendKeepAlive = false;
  /// In seconds.
  double keepAliveInterval = 0;
  /// Keeps a Bluetooth link awake with queries on the administration channel.
  bool sendBluetoothIdlePing = false;
};

struct Transaction {
  /// Counts registrations. Work that outlasts the lock notes it, to learn later whether its transaction is over.
  std::uint64_t registration = 0;
  Fields vOrirerTxnParams;
  Fields vOrirerReceipt;
  bool hasDeliveredReceipt = false;
  std::optional<SPDHMessage> gatewayMLSpdhMessage;
  /// A purchase's amount before the tip.
  OptionalText transAmount;
  /// The application has cancelled whatever the PIN pad was doing.
  bool isCancellation = false;
  /// The sale that this transaction voids. Its receipt is the library's own.
  std::optional<Sale> voiding;
};

}  // namespace tessaro::maldora
