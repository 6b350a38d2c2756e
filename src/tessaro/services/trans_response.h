// The outcome of one transaction, as a record. The application is given a result dictionary instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tessaro/core/value.h"

namespace tessaro {

struct TessaroTransResponse {
  std::optional<std::string> AuthCode;
  std::optional<std::string> MaskPan;
  std::optional<std::string> AuthorizedAmount;
  /// The gateway's reference for the card or the transaction.
  std::optional<std::string> CardReference;
  std::optional<std::string> CardHash;
  std::optional<std::string> DateTime;
  std::optional<Value::List> ErrorCodes;
  /// The driver's own result code and transaction state.
  std::int32_t transactionResult = 0;
  std::int32_t state = 0;
};

}  // namespace tessaro
