// The settings, log lines and small text helpers that the facade and the drivers share.
#pragma once

#include <fmt/core.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tessaro/core/guarded.h"
#include "tessaro/core/value.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro {

/// How to reach the maker's server. Neither field has a built-in value.
struct ServerSettings {
  /// The base URL that is used where the application names no server.
  std::string defaultServer;
  /// Opens the resource "client.p12".
  std::string clientCertificatePassPhrase;
};

/// Any thread may use it.
class Global {
 public:
  static Global& sharedGlobal();

  /// A line of the library, written only in log mode. Text from outside is an argument, never the format.
  template <typename... Arguments>
  void LibLog(fmt::format_string<Arguments...> format, Arguments&&... arguments) const {
    if (logMode) log("LIBRARY:" + fmt::format(format, std::forward<Arguments>(arguments)...));
  }

  /// A line of the application, likewise.
  template <typename... Arguments>
  void APPLog(fmt::format_string<Arguments...> format, Arguments&&... arguments) const {
    if (logMode) log("Application:" + fmt::format(format, std::forward<Arguments>(arguments)...));
  }

  static void consollogfunc(std::string_view line);
  static void filelogfunc(std::string_view line);

  /// Whatever the JSON text holds. Null for no text, or for text that is not JSON.
  static Value dictionaryWithJsonString(std::optional<std::string_view> json);
  /// JSON without any blank, not even inside its texts. Nothing unless this is a map or a list without bytes in it.
  static std::optional<std::string> genJSONFrom(const Value& value);
  /// "2018-03-15 15:03:59", in local time.
  static std::string getDateStr(platform::WallTime date);
  /// Drops every "$" and, unless the text has a point already, reads it as hundredths: "5" gives "0.05".
  /// Anything but text gives "0.00".
  static std::string formatAmount(const Value& amount);
  /// The text's SHA-256 digest in hexadecimal, encrypted for the maker's server, as Base64. It differs from call to
  /// call. Nothing without a readable "public.pem".
  static std::optional<std::string> genSignature(std::string_view text);

  /// Raised by the DeraRevi driver once its library is ready.
  std::atomic<bool> initialized{false};
  std::atomic<bool> logMode{false};
  std::atomic<bool> inProduction{false};
  /// Whether log lines go to the log file instead of the console.
  std::atomic<bool> filelog{false};
  /// Kept for the application. The log file takes its name from the date.
  Guarded<std::optional<std::string>> logfilename;
  Guarded<ServerSettings> serverSettings;

 private:
  void log(std::string_view line) const;
};

}  // namespace tessaro
