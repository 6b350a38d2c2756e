// What the main loop shares with the threads of gateway requests: the settings, the fallback state and the debug log.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/core/guarded.h"

namespace tessaro::ulmepay {

/// Base URLs, with no "/" at the end. A deployment replaces them all.
struct GatewayHosts {
  std::string production = "https://production.ulmepay.invalid";
  std::string stage = "https://stage.ulmepay.invalid";
  std::string sandboxStage = "https://sbstage.ulmepay.invalid";
  std::string sandbox = "https://sandbox.ulmepay.invalid";
  /// In production, reader transactions go to the last of these.
  std::array<std::string, 3> productionPing{"https://www-01.ulmepay.invalid", "https://www-02.ulmepay.invalid",
                                            "https://www-03.ulmepay.invalid"};
  std::string downloads = "https://downloads.ulmepay.invalid";
  /// Not a URL: "host" or "host:port".
  std::string deviceApi = "device.ulmepay.invalid";
};

/// Kept in memory only.
struct TenderStationMiddlewareSettings {
  static Guarded<TenderStationMiddlewareSettings>& getInstance();

  /// "production", "stage" or "sbstage" in any letter case; anything else means the sandbox.
  std::string currentMode = "production";

  // What the application asks of the reader.
  bool isEMVEnable = true;
  bool isMSREnable = true;
  bool isContactlessEnable = true;
  bool isTipEnable = false;
  bool isManuallyKeyEnable = false;
  bool isTipAdjustEnable = false;
  bool isCashbackEnable = true;
  bool isDebitEnable = true;

  // What the gateway allows the merchant.
  bool isEMVSupported = true;
  bool isTipAdjustSupported = false;
  bool isDebitMSRSupproted = true;
  bool isContactlessSupported = true;
  bool isQuickChipSupported = false;

  bool enableDebugLog = false;
  std::optional<std::string> sourceKey = "";
  std::optional<std::string> pinNum = "";

  GatewayHosts hosts;
  /// The ten characters by which the device API knows this software.
  std::string deviceApiHandshake = "0000000000";

  bool isProduction() const;
  /// The base URL of the current mode.
  const std::string& baseUrl() const;
};

/// How the card of a reader transaction was presented.
enum class StartTransType { swipe = 0, contactlessStripe = 1, contactlessChip = 2, keyed = 3, chip = 4 };

/// How the previous form sale of the process was sent.
enum class PreviousSale { none = -1, PREV_WAS_FALLBACK = 1, PREV_NOT_FALLBACK = 2 };

/// What a form sale needs to know to report a chip card that had to be swiped.
struct TenderStationFallBackSingleton {
  static Guarded<TenderStationFallBackSingleton>& sharedManager();

  /// Each card read sets it; the end of a transaction does not clear it.
  bool fallbackMode = false;
  PreviousSale lastTransFellback = PreviousSale::none;
  StartTransType startTransType = StartTransType::swipe;
};

/// Posted to the default centre on the thread that logs. Its object is the line, a `std::string`.
inline constexpr std::string_view kMiddlewareLogNotification = "MiddlewareLogNotification";
/// Stands in a log line for a credential or for card data.
inline constexpr std::string_view kMask = "****";

/// While `enableDebugLog` is set, posts the message or, if that is empty, the data in hexadecimal.
void debugLog(std::string_view message, std::optional<ByteView> data = std::nullopt);

namespace TenderStationMiddlewareDebugLog {
/// A sink that discards what it is given.
void deBugLog(std::string_view text);
}  // namespace TenderStationMiddlewareDebugLog

/// How the application introduces itself in the "software" field of a request.
std::string softwareText(const std::optional<std::string>& libraryVersion);

}  // namespace tessaro::ulmepay
