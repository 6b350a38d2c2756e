// One request and its answer on one connection, by libcurl. Redirects and time-outs are the caller's business.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "tessaro/core/guarded.h"
#include "tessaro/platform/http/http.h"
#include "tessaro/platform/time/simulated_clock.h"

namespace tessaro::platform::http {

/// Lets another thread end a transfer, and every later one that is given the same object.
struct Interruption {
  void raise();

  std::atomic<bool> raised{false};
  /// Set while a transfer is waiting for its socket.
  Guarded<Task> wake;
};

struct Answer {
  HttpResponse response;
  /// Where a redirect points, as an absolute URL.
  std::optional<std::string> location;
};

/// Blocks outside the platform's clock. The request must have passed `check`.
[[nodiscard]] Result<Answer> transfer(const HttpRequest& request, SocketExchange& exchange, Interruption& interruption);

}  // namespace tessaro::platform::http
