// Reading terminal management's answers. A document that is not well-formed fails with the XML reader's error.
#pragma once

#include <optional>

#include "tessaro/core/error.h"
#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/tms/key_package.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::derarevi {

class DeraReviMobilePropertiesImpl;
class TmsUpdateProperty;

/// The server's clock. A good answer need not give it.
using ServerTime = std::optional<platform::WallTime>;

/// The texts as they came; the update state judges them.
struct TmsStatusResponse {
  [[nodiscard]] static Result<TmsStatusResponse> readResponseXml(ByteView document);

  OptionalText applicationState;
  OptionalText configRequiredUtc;
  OptionalText terminalState;
  ServerTime utc;
};

namespace TmsConfigResponse {

/// Applies the configuration to the two working copies and, if it is complete, saves both. It stops at the first value
/// that is refused. PIN pad files are stored as they are met, and stay stored whatever follows.
[[nodiscard]] Result<ServerTime> readResponseXml(ByteView document, DeraReviMobilePropertiesImpl& properties,
                                                 TmsUpdateProperty& updateState);

}  // namespace TmsConfigResponse

namespace TmsIpsekResponse {

/// One file that is not Base64 makes the whole answer malformed, so that no partial set of keys is installed.
[[nodiscard]] Result<IpsekKeyPackage> readResponseXml(ByteView document);

}  // namespace TmsIpsekResponse

}  // namespace tessaro::derarevi
