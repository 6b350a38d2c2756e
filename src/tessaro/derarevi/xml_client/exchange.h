// One blocking HTTP exchange with the gateway. Internal to the XML client.
#pragma once

#include "tessaro/core/error.h"
#include "tessaro/platform/http/http.h"

namespace tessaro::derarevi {

struct ExchangeFailure {
  enum class Kind { notStarted, timedOut, failed };

  Kind kind;
  /// An error of the XML client.
  Error error;
};

/// Gives an answer with status 200, or why there is none. An exchange that runs out of time is cancelled, so nothing
/// of it can turn up later.
[[nodiscard]] tl::expected<platform::HttpResponse, ExchangeFailure> exchangeWithGateway(platform::HttpRequest request);

}  // namespace tessaro::derarevi
