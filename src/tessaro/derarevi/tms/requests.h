// The documents that are sent to terminal management. They hold the transaction key, so they are never logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/tms/key_package.h"
#include "tessaro/derarevi/tms/log_entries.h"
#include "tessaro/platform/device/device.h"

namespace tessaro::derarevi {

class DeraReviMobilePropertiesImpl;
class TmsUpdateProperty;

inline constexpr std::string_view kTmsDatePattern = "yyyyMMddHHmmss";

struct SmsMessage {
  std::string phoneNumber;  ///< National or international.
  std::string body;
  std::string fromName;
  OptionalText transactionReference;
};

struct EmailMessage {
  std::string subject;
  std::string text;
  std::string toEmailAddress;
  std::string fromEmailAddress;
  std::string fromName;
  OptionalText transactionReference;
  std::optional<platform::Location> location;
};

/// Who is asking; both must outlive this. Each function writes one whole document.
struct TmsRequest {
  std::string status() const;
  /// Asks only for changes, unless `fullUpdate` or the update state demands everything.
  std::string config(const TmsUpdateProperty& updateState, bool fullUpdate) const;
  std::string ipsek(const NamedFiles& files) const;
  std::string isek(const NamedFiles& files) const;
  std::string ipsekConfirm(const KeyOutcomes& outcomes, const IpsekKeyPackage& keyPackage) const;
  std::string logUpload(const TmsLogEntries& entries) const;
  std::string sms(const SmsMessage& message) const;
  std::string email(const EmailMessage& message) const;

  const DeraReviMobilePropertiesImpl& properties;
  OptionalTextView applicationIdentifier;
};

}  // namespace tessaro::derarevi
