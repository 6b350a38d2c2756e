// Addresses, name resolution and reachability.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/core/error.h"
#include "tessaro/platform/device/notification_center.h"
#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::platform {

/// Asked at intervals during a long wait, on the waiting thread. True ends the wait with the error `ECANCELED`.
using Cancelled = std::function<bool()>;
inline constexpr Duration kCancellationInterval = 50ms;

struct IpAddress {
  /// In network order: 4 bytes for IPv4, 16 for IPv6.
  Bytes bytes = Bytes(4);

  /// Numeric text only.
  static std::optional<IpAddress> parse(std::string_view text);
  static IpAddress loopback() { return {{127, 0, 0, 1}}; }

  bool isV4() const { return bytes.size() == 4; }
  bool isLoopback() const;
  std::string text() const;
  bool operator==(const IpAddress&) const = default;
};

/// The code of a resolver error is that of `getaddrinfo`, and its description the resolver's message.
inline constexpr std::string_view kResolverErrorDomain = "ResolverError";

/// At least one address, in the resolver's order. Numeric text and "localhost" (127.0.0.1) need no resolver.
[[nodiscard]] Result<std::vector<IpAddress>> resolveHost(std::string_view name, const Cancelled& cancelled = {});

/// Gives no address for an unknown name. It runs on a background thread and may block.
using Resolver = std::function<std::vector<IpAddress>(const std::string& name)>;
/// An empty resolver gives the job back to the system.
void setResolver(Resolver resolver);

struct ReachabilityFlags {
  bool reachable = false;
  bool connectionRequired = false;
  bool connectionOnTraffic = false;
  bool interventionRequired = false;
  bool connectionOnDemand = false;
  bool cellular = false;

  bool operator==(const ReachabilityFlags&) const = default;
};

/// The way to the internet in general: what the host has said, or else whether any interface but loopback is up.
ReachabilityFlags reachability();
/// Loopback is always reachable and a name that does not resolve never; any other host is as `reachability()`.
/// It waits for the resolver.
ReachabilityFlags reachability(std::string_view host);
/// For a host that knows better, such as that the path is cellular. Nothing gives the answer back to the system.
void setReachability(std::optional<ReachabilityFlags> flags);
/// Calls the observer on `loop` when the flags may have changed.
Subscription observeReachability(RunLoop loop, Task observer);

/// The six bytes of an interface's link-level address: what the host has set for that name, or else the system's.
std::optional<Bytes> linkAddress(std::string_view interfaceName);
void setLinkAddress(std::string_view interfaceName, std::optional<Bytes> address);

}  // namespace tessaro::platform
