// A till that takes card payments, whichever reader and gateway the merchant has.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/error.h"

namespace till {

/// Shows the operator one line.
using Display = std::function<void(std::string_view line)>;

struct SaleResult {
  bool isApproved = false;
  /// The gateway's name for the sale, if it gave one.
  std::string reference;
  /// All that the library said.
  tessaro::Value details;
};

/// Used from the main thread. `open` and `connectReader` run the main loop until they have their answer; during a
/// sale the caller runs it.
class Till {
 public:
  virtual ~Till() = default;

  /// Starts the library and makes the reader ready for the first sale.
  [[nodiscard]] virtual tessaro::Result<> open() = 0;
  /// Makes the reader ready again after it has been away.
  [[nodiscard]] virtual tessaro::Result<> connectReader() = 0;

  /// Unless it is refused, the sale ends by adding to `results`.
  [[nodiscard]] virtual tessaro::Result<> beginSale(std::int64_t cents) = 0;
  virtual void cancelSale() = 0;

  std::vector<SaleResult> results;
};

}  // namespace till
