/*
 * Prepares the encrypted store and its property tables, then saves a terminal's test credentials
 * and fetches its configuration. The store has to be opened first.
 */
#include "tessaro/derarevi/model/endpoints.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/tms/tms_manager.h"
#include "tessaro/derarevi/tms/update_property.h"

using namespace tessaro;
using namespace tessaro::derarevi;

Result<> openDeraReviStore(std::string_view password) {
  setEndpoints({.liveTms = "https://tms.example.com", .testTms = "https://test-tms.example.com"});
  // The password comes first, and each later step runs only if the one before succeeded, so the
  // caller gets the first error.
  return SQLiteHelper::initialiseWithPassword(password)
      .and_then(DeraReviMobilePropertiesImpl::initialise)
      .and_then(TmsUpdateProperty::initialise);
}

// Blocks, so not on the main thread.
Result<ServerTime> configureTestTerminal(std::string_view terminalId, std::string_view key) {
  DeraReviMobilePropertiesImpl properties;
  properties.setLiveMode(false);
  // If either credential is refused, nothing is saved and no update is attempted.
  const auto saved = properties.setTestDeraReviTerminalId(terminalId)
                         .and_then([&] { return properties.setTestTransactionKey(key); })
                         .and_then([&] { return properties.save(); });
  if (!saved) return fail(saved.error());

  TmsUpdateProperty updateState;
  return TmsManager("My till").performConfigUpdate(properties, updateState, false);
}
