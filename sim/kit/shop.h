// The simulated surroundings of one whole stack, in terms that are the same for all four.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/kit/https_server.h"
#include "tessaro/core/value.h"

namespace tessaro::sim {

/// A reader that is plugged in, a gateway with a ledger, and any further server or resource that the stack needs.
/// Making one points the library's settings at them. The reader and the gateway each take a moment of simulated time
/// to answer, so that something can be made to happen between any two steps of a sale. For the main thread.
class Shop {
 public:
  struct Charge {
    /// As the application's result names the sale.
    std::string reference;
    std::int64_t minorUnits = 0;

    bool operator==(const Charge&) const = default;
  };

  virtual ~Shop() = default;

  /// What the maker's server should hand out as the merchant's configuration. Null for a stack without the facade.
  virtual Value configuration() const = 0;

  /// A customer who presents a chip card when the reader next asks for one, and whose bank answers as given.
  virtual void nextCustomer(bool isApproved) = 0;

  virtual void unplugReader() = 0;
  virtual void plugInReader() = 0;
  /// How many commands the reader has received.
  virtual std::size_t readerCommandCount() const = 0;

  /// The server that authorises payments.
  virtual HttpsServer& gateway() = 0;
  /// What the gateway's ledger holds as approved and not taken back.
  virtual std::vector<Charge> openCharges() const = 0;

  /// Card numbers, tracks, PIN blocks and keys that pass through the library and must not reach a log.
  virtual std::vector<std::string> secrets() const = 0;

  /// Forgets what the simulators recorded of the sales so far, ledger included, so that a long run of sales shows
  /// the library's memory alone. Only between sales.
  virtual void forgetPastSales() = 0;
};

}  // namespace tessaro::sim
