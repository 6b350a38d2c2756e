// What the facade asks of a gateway driver.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/core/error.h"
#include "tessaro/core/value.h"
#include "tessaro/services/delegate.h"

namespace tessaro {

/// What a driver is made from.
struct DriverSetup {
  /// The "data" map of the gateway configuration. The server's booleans are the texts "true" and "false" in it.
  Value configuration;
  /// The merchant's token. Empty for a facade that was given its configuration directly.
  std::string token;
  /// The base URL of the maker's server. Absent or empty means the default one.
  std::optional<std::string> server;
  std::weak_ptr<TessaroDelegate> delegate;
};

/// Any thread may call a driver, also from inside one of its callbacks. An error that an operation returns is a
/// refusal: nothing was begun. A `transaction` is a map of texts, or null where a script sent something unreadable.
class TessaroProtocol {
 public:
  virtual ~TessaroProtocol() = default;

  /// The second half of a driver's initialisation, which ends in `initialisCompleted`, at once or later. The facade
  /// calls it after it has stored what the factory gave, so that the application can use the driver from inside that
  /// callback. A factory that gives the same driver again has it started again.
  virtual void start() = 0;

  virtual std::optional<std::vector<std::string>> getPinPads() = 0;
  [[nodiscard]] virtual Result<> selectPinPad(const std::string& name) = 0;
  [[nodiscard]] virtual Result<> connectPinPad() = 0;
  [[nodiscard]] virtual Result<> TMSupdate() = 0;
  [[nodiscard]] virtual Result<> processSale(const Value& transaction) = 0;
  [[nodiscard]] virtual Result<> processReturn(const Value& transaction) = 0;
  [[nodiscard]] virtual Result<> processVoid(const Value& transaction) = 0;
  virtual void signatureVerified(bool verified) = 0;
  virtual void phoneReferral(bool approved, const std::optional<std::string>& authcode) = 0;
  [[nodiscard]] virtual Result<> processAuthorization(const Value& transaction) = 0;
  [[nodiscard]] virtual Result<> processCapture(const Value& transaction) = 0;
  virtual void terminateTransaction() = 0;
  virtual void cardinfoConfirmed(bool confirmed) = 0;
  virtual void applicationSelected(std::int64_t index) = 0;
};

/// By convention a driver's static `initwith`. It leaves the first callback to `start`.
using DriverFactory = std::function<std::shared_ptr<TessaroProtocol>(const DriverSetup&)>;

}  // namespace tessaro
