// The one object that a point-of-sale application creates.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaro/core/guarded.h"
#include "tessaro/facade/driver_table.h"
#include "tessaro/services/delegate.h"
#include "tessaro/services/global.h"
#include "tessaro/services/https_control.h"
#include "tessaro/services/protocol.h"

namespace tessaro {

/// Fetches the merchant's gateway configuration, makes the driver for that gateway and hands every call on to it.
/// Any thread may use it, also from inside a callback. The application must pump the main run loop.
class Tessaro : public HTTPSDelgate, public std::enable_shared_from_this<Tessaro> {
 public:
  static constexpr std::string_view kNoPublicKeyDomain = "NO PUB KEY";
  static constexpr int kNoPublicKey = -8001;

  /// Begins the start-up, which ends in `initialisCompleted`. A `server` that is absent or empty means the default
  /// one. Null for an empty token: then nothing is sent and no callback follows.
  static std::shared_ptr<Tessaro> initwith(std::string token, std::optional<std::string> server,
                                           std::shared_ptr<TessaroDelegate> delegate,
                                           DriverTable drivers = defaultDrivers());

  /// A facade without a token, to be given its configuration directly. Make it with `std::make_shared`.
  explicit Tessaro(DriverTable drivers = defaultDrivers()) : drivers_(std::move(drivers)) {}

  /// Checks a configuration, `{"data": {"name": ...}}`, and starts its driver in place of the current one. It does
  /// not set the production flag. A facade that has no delegate yet keeps this one. Gives the facade itself.
  std::shared_ptr<Tessaro> initwith(const Value& configuration, std::shared_ptr<TessaroDelegate> delegate);

  /// The end of the configuration fetch.
  void HttpOpteraionComplete(const std::optional<std::string>& reply, const std::optional<Error>& error) override;

  /// Whether the resource "public.pem" is there.
  static bool checkpem();
  /// 0 for a configuration that passes, which then sets `mode`; otherwise a negative code.
  int checkDictionary(const Value& configuration);
  /// "v1.00BETA-BD" and the date and time of the build.
  static std::string KDPversion();

  // The settings belong to the process.
  static void setLogMode(bool on);
  /// Whether log lines go to a file instead of the console.
  static void setfilemode(bool on);
  static void setProduction(bool on);
  static bool getProduction();
  static void setServerSettings(ServerSettings settings);
  template <typename... Arguments>
  static void APPLog(fmt::format_string<Arguments...> format, Arguments&&... arguments) {
    Global::sharedGlobal().APPLog(format, std::forward<Arguments>(arguments)...);
  }
  /// Deletes every log file.
  static void ClearLog();

  // These go to the driver. While there is none they do nothing. A `Result<bool>` is true if the driver took the
  // request, the driver's error if it refused, and false if there is no driver.
  std::optional<std::vector<std::string>> getPinpadList();
  [[nodiscard]] Result<bool> selectPinPad(const std::string& name);
  [[nodiscard]] Result<bool> connectPinPad();
  [[nodiscard]] Result<bool> TMSupdate();
  [[nodiscard]] Result<bool> processSale(const Value& transaction);
  [[nodiscard]] Result<bool> processReturn(const Value& transaction);
  [[nodiscard]] Result<bool> processAuthorization(const Value& transaction);
  [[nodiscard]] Result<bool> processVoid(const Value& transaction);
  [[nodiscard]] Result<bool> processCapture(const Value& transaction);
  void signatureVerified(bool verified);
  void phoneReferral(bool approved, const std::optional<std::string>& authcode);
  void terminateTransaction();
  void cardinfoConfirmed(bool confirmed);
  /// `index` counts from 0 in the list of `EMVApplicationList`.
  void applicationSelected(std::int64_t index);

  Guarded<std::shared_ptr<TessaroDelegate>> calldelegates;
  std::atomic<GatewayMode> mode{GatewayMode::none};
  Guarded<std::string> kdpToken;
  Guarded<std::optional<std::string>> serverUrl;
  /// Whether a configuration has been checked, whatever the outcome.
  std::atomic<bool> inited{false};
  /// The transport of the configuration fetch.
  Guarded<std::shared_ptr<HTTPSControl>> httpscontroller;
  /// The name last given to `selectPinPad`.
  Guarded<std::optional<std::string>> currentModule;

  // Kept for the application; the library does not use them.
  Guarded<std::weak_ptr<TessaroDelegate>> ORVDelegate;
  Guarded<std::weak_ptr<TessaroDelegate>> CFDDelgate;
  Guarded<Bytes> myReceivedData;

 private:
  Result<GatewayMode> selectMode(const Value& configuration);
  void startDriver(GatewayMode gateway, const Value& data, const std::shared_ptr<TessaroDelegate>& delegate);

  const DriverTable drivers_;
};

/// Both start empty, and are replaced but never cleared.
namespace exported {

/// The facade that last checked a configuration.
extern Guarded<std::shared_ptr<Tessaro>>& s;
/// The driver that every facade of the process forwards to.
extern Guarded<std::shared_ptr<TessaroProtocol>>& tessaro;

}  // namespace exported
}  // namespace tessaro
