// When terminal management was last heard from, what it said of the terminal, and whether an update is due.
#pragma once

#include <cstdint>

#include "tessaro/core/error.h"
#include "tessaro/derarevi/model/optional_text.h"

namespace tessaro::derarevi {

/// Times are milliseconds since 1970.
struct TmsUpdateState {
  bool operator==(const TmsUpdateState&) const = default;

  std::int64_t lastAttemptedStatusUpdateTime = 0;
  std::int64_t lastSuccessfulStatusUpdateTime = 0;
  std::int64_t lastSuccessfulConfigUpdateTime = 0;
  std::int64_t minimumMinutesBetweenStatusChecks = 60;
  std::int64_t maximumDaysBetweenConfigUpdates = 0;
  bool terminalState = false;
  bool configUpdateRequired = false;
  bool requireFullConfigUpdate = false;
  OptionalText lastConfigUpdateUtc;  ///< The server's stamp, sent back with the next request.
  OptionalText lastVersionConfigUpdatePerformed;
  OptionalText applicationUpdateRequired;  ///< The library version that the server wants replaced.
};

/// A working copy of the shared state, for one thread at a time. Of two saves the last wins.
class TmsUpdateProperty : public TmsUpdateState {
 public:
  /// Loads the shared state from the open store. After a failure there is none.
  [[nodiscard]] static Result<> initialise();
  static void dispose();

  /// Throws `CEMInitialisationException` if there is no shared state, as does `save`.
  TmsUpdateProperty();
  /// The shared state takes the new values even if writing them fails.
  [[nodiscard]] Result<> save() const;

  bool isStatusUpdateRequired() const;
  /// Counts from the last attempt, successful or not.
  bool isStatusUpdateCritical() const;
  bool isConfigUpdateRequired() const;
  bool isConfigUpdateCritical() const;
  /// Whether that share of the time allowed between configuration updates has passed.
  bool isConfigUpdateRecommended(double fraction) const;
  bool isFullConfigUpdateRequired() const { return requireFullConfigUpdate; }
  bool isApplicationUpdateRequired() const;
  bool isTerminalEnabled() const { return terminalState; }

  void setStatusUpdateAttempted();
  void setStatusUpdateComplete();
  void setConfigUpdateComplete();
  void setRequireFullConfigUpdate() { requireFullConfigUpdate = true; }

  // Values from the server.
  void setLastConfigUpdateUtc(OptionalTextView value) { lastConfigUpdateUtc = value; }
  /// Any time at all asks for an update.
  void setConfigRequiredUtc(OptionalTextView value) { configUpdateRequired = hasText(value); }
  [[nodiscard]] Result<> setMaximumDaysBetweenConfigUpdates(OptionalTextView value);
  [[nodiscard]] Result<> setMinimumMinutesBetweenStatusChecks(OptionalTextView value);
  /// "0" asks for a newer library.
  [[nodiscard]] Result<> setApplicationState(OptionalTextView value);
  /// Three flags, "1|1|1". A "0" among them disables the terminal.
  [[nodiscard]] Result<> setTerminalState(OptionalTextView value);

 private:
  bool isConfigUpdateDemanded() const;
};

}  // namespace tessaro::derarevi
