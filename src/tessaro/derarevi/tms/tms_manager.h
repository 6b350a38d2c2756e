// The client of terminal management: status, configuration, keys, logs, and messages to customers.
//
// Every operation blocks for up to 45 seconds, and any thread may call it. The properties choose between the live and
// the test server.
#pragma once

#include <string>

#include "tessaro/core/error.h"
#include "tessaro/derarevi/tms/requests.h"
#include "tessaro/derarevi/tms/responses.h"

namespace tessaro::derarevi {

/// A failed exchange is `cannotConnect`, `transportFailed`, `badHttpStatus` or `badUrl`.
class TmsManager {
 public:
  explicit TmsManager(OptionalText applicationIdentifier = std::nullopt)
      : applicationIdentifier_(std::move(applicationIdentifier)) {}

  const OptionalText& applicationIdentifier() const { return applicationIdentifier_; }

  /// Saves the attempt first. The check counts as complete only if all of the answer is accepted.
  [[nodiscard]] Result<ServerTime> performStatusUpdate(const DeraReviMobilePropertiesImpl& properties,
                                                       TmsUpdateProperty& updateState) const;
  /// Saves both working copies on success. After a failure they may hold part of the answer, and must be dropped.
  [[nodiscard]] Result<ServerTime> performConfigUpdate(DeraReviMobilePropertiesImpl& properties,
                                                       TmsUpdateProperty& updateState, bool fullUpdate) const;

  [[nodiscard]] Result<IpsekKeyPackage> performRkiRequest(const DeraReviMobilePropertiesImpl& properties,
                                                          const NamedFiles& files) const;
  [[nodiscard]] Result<IpsekKeyPackage> performLegacyRkiRequest(const DeraReviMobilePropertiesImpl& properties,
                                                                const NamedFiles& files) const;
  [[nodiscard]] Result<> performRkiConfirmation(const DeraReviMobilePropertiesImpl& properties,
                                                const KeyOutcomes& outcomes, const IpsekKeyPackage& keyPackage) const;

  [[nodiscard]] Result<> performLogUpload(const DeraReviMobilePropertiesImpl& properties,
                                          const TmsLogEntries& entries) const;

 private:
  TmsRequest request(const DeraReviMobilePropertiesImpl& properties) const {
    return {properties, applicationIdentifier_};
  }

  OptionalText applicationIdentifier_;
};

/// Has the server deliver a message. False if it answers with any status but 200; with no answer at all, the
/// platform's HTTP error.
namespace TmsUpdate {

[[nodiscard]] Result<bool> sendSmsData(const SmsMessage& message, OptionalTextView applicationIdentifier);
[[nodiscard]] Result<bool> sendEmailData(const EmailMessage& message, OptionalTextView applicationIdentifier);

}  // namespace TmsUpdate

}  // namespace tessaro::derarevi
