/*
 * Runs an update from terminal management on a background worker. start checks that the library is
 * configured and idle and claims it; exchange then talks to the server, status first and
 * configuration second. The library state guards against overlapping updates.
 */
#include "tessaro/derarevi/engine/tms_update.h"

#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/model/library_status.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/tms/tms_manager.h"
#include "tessaro/derarevi/tms/update_property.h"
#include "tessaro/platform/threads/queues.h"

namespace tessaro::derarevi::tms_update {

namespace {

using Properties = DeraReviMobilePropertiesImpl;

Result<ServerTime> exchange(const Request& request, Properties& properties) {
  const TmsManager manager(request.applicationIdentifier);
  // Begins as a success without a time, so an update with nothing due still finishes normally.
  Result<ServerTime> time = ServerTime{};
  if (TmsUpdateProperty state; request.force || state.isStatusUpdateRequired()) {
    time = manager.performStatusUpdate(properties, state);
  }
  // Builds a new state after the status exchange instead of reusing the earlier one. Force skips
  // the check for whether an update is due, but not the one for an enabled terminal.
  if (TmsUpdateProperty state; time && state.isTerminalEnabled() && (request.force || state.isConfigUpdateRequired())) {
    time = manager.performConfigUpdate(properties, state, request.full);
    if (time) request.configurationChanged();
  }
  return time;
}

}  // namespace

bool isRequired() {
  const TmsUpdateProperty state;
  return state.isStatusUpdateRequired() || (state.isTerminalEnabled() && state.isConfigUpdateRequired());
}

bool isForcedUpdateRecommended() {
  constexpr double kShareOfPeriod = 0.66;
  return TmsUpdateProperty().isConfigUpdateRecommended(kShareOfPeriod);
}

Result<> start(Request request) {
  if (DeraReviMobileLocalProperties::sharedInstance().pinPadCheckRequired())
    return failWith(LibraryError::pinPadCheckRequired);
  const auto properties = std::make_shared<Properties>();
  if (!hasText(properties->deraReviTerminalId()) || !hasText(properties->deraReviTransactionKey()) ||
      !hasText(properties->pinpadName())) {
    return failWith(LibraryError::notConfigured);
  }
  // Comes after the other checks, so that their early returns can't leave the library marked as
  // updating.
  if (!DeraReviMobileStatus::leaveIdle(LibraryState::tmsUpdate)) return failWith(LibraryError::busy);
  platform::runInBackground([request = std::move(request), properties] {
    const auto time = exchange(request, *properties);
    // Set before the delegate is called, so the delegate finds the library free for its next
    // operation.
    DeraReviMobileStatus::setState(LibraryState::idle);
    if (!request.delegate) return;
    if (time) {
      request.delegate->updateFinished(*time);
    } else {
      request.delegate->updateFailed(time.error().code);
    }
  });
  return {};
}

}  // namespace tessaro::derarevi::tms_update
