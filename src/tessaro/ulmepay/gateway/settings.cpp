/*
 * Holds the state that gateway requests share and the helpers that read it. Both singletons are
 * reached only through a Guarded wrapper. debugLog consults the settings on each call, so
 * switching the flag takes effect at once.
 */
#include "tessaro/ulmepay/gateway/settings.h"

#include <fmt/format.h>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/device/device.h"

namespace tessaro::ulmepay {

Guarded<TenderStationMiddlewareSettings>& TenderStationMiddlewareSettings::getInstance() {
  // Allocated and never freed, so a request thread that is still running at exit does not meet a
  // destroyed object.
  static auto& instance = *new Guarded<TenderStationMiddlewareSettings>;
  return instance;
}

bool TenderStationMiddlewareSettings::isProduction() const { return equalsIgnoringCase(currentMode, "production"); }

// Returns a reference into hosts, so copy it before the settings object goes away.
const std::string& TenderStationMiddlewareSettings::baseUrl() const {
  if (isProduction()) return hosts.production;
  if (equalsIgnoringCase(currentMode, "stage")) return hosts.stage;
  if (equalsIgnoringCase(currentMode, "sbstage")) return hosts.sandboxStage;
  return hosts.sandbox;
}

Guarded<TenderStationFallBackSingleton>& TenderStationFallBackSingleton::sharedManager() {
  static auto& instance = *new Guarded<TenderStationFallBackSingleton>;
  return instance;
}

void debugLog(std::string_view message, std::optional<ByteView> data) {
  // Only the flag is read under the guard. The post happens outside it, so an observer may use the
  // settings itself.
  const bool isOn = TenderStationMiddlewareSettings::getInstance().with([](auto& all) { return all.enableDebugLog; });
  if (!isOn || (message.empty() && !data)) return;
  // A message wins over data. With no message, bytes 0A FF are posted as "0aff".
  platform::NotificationCenter::defaultCenter().post(kMiddlewareLogNotification,
                                                     message.empty() ? toHexLower(*data) : std::string(message));
}

void TenderStationMiddlewareDebugLog::deBugLog(std::string_view /*text*/) {}

std::string softwareText(const std::optional<std::string>& libraryVersion) {
  constexpr std::string_view kAbsent = "(null)";
  // Name "Till", version "2.1", an empty build and no library version give "Till iOS v2.1b(null)
  // Library Version: (null)".
  const auto shown = [kAbsent](std::string_view text) { return text.empty() ? kAbsent : text; };
  const platform::ApplicationInfo application = platform::applicationInfo();
  return fmt::format("{} iOS v{}b{} Library Version: {}", shown(application.name), shown(application.version),
                     shown(application.build), libraryVersion.value_or(std::string(kAbsent)));
}

}  // namespace tessaro::ulmepay
