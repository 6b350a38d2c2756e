/*
 * Answers questions about host names, reachability and link addresses, from the system or from
 * values set in its place. Those values and the notice centre live in one process-wide object. A
 * look-up runs in the background while the caller waits for it. Kernel messages and a changed
 * override post the same notice, which carries no flags, so an observer has to ask for the
 * reachability again.
 */
#include "tessaro/platform/io/network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netpacket/packet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>

#include "tessaro/core/guarded.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/io/channel.h"
#include "tessaro/platform/io/descriptor_watch.h"
#include "tessaro/platform/io/socket_address.h"
#include "tessaro/platform/threads/queues.h"
#include "tessaro/platform/time/event.h"

namespace tessaro::platform {
namespace {

constexpr std::string_view kReachabilityChanged = "changed";
constexpr std::size_t kLinkAddressSize = 6;
constexpr std::uint8_t kLoopbackNetwork = 127;

using Addresses = std::vector<IpAddress>;

struct Network {
  Guarded<Resolver> resolver;
  Guarded<std::optional<ReachabilityFlags>> flags;
  // An empty value means the same as a missing one: ask the system.
  Guarded<std::map<std::string, std::optional<Bytes>, std::less<>>> linkAddresses;
  NotificationCenter notices;
};

Network& network() {
  static auto& instance = *new Network;
  return instance;
}

/// Hears from the kernel when an interface or one of its addresses comes or goes.
class InterfaceMonitor {
 public:
  // Started by the first observer and never destroyed, so the `this` held by the watch stays
  // valid.
  static void start() { [[maybe_unused]] static auto& instance = *new InterfaceMonitor; }

 private:
  InterfaceMonitor() {
    const sockaddr_nl address{.nl_family = AF_NETLINK,
                              .nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR};
    // If the socket or the binding fails, nothing is watched, and only `setReachability` still
    // causes notices.
    if (bind(socket_.number(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) listen();
  }

  void listen() {
    // The polling thread may enter `changed` before the constructor's `arm` has returned. The lock
    // keeps the two from using the watch at the same time.
    const std::lock_guard lock(mutex_);
    watch_.arm({.input = true});
  }

  void changed() {
    // Only the fact of a message matters, and receiving a byte of one discards it.
    char ignored = 0;
    while (recv(socket_.number(), &ignored, 1, 0) > 0) continue;
    network().notices.post(kReachabilityChanged);
    // The watch is one-shot and must be armed again. A message that came after the draining is
    // still waiting, so it fires at once and is not lost.
    listen();
  }

  std::mutex mutex_;
  FileDescriptor socket_{socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE)};
  DescriptorWatch watch_{socket_.number(), [this] { changed(); }};
};

tl::unexpected<Error> resolverFailure(int code) { return fail(kResolverErrorDomain, code, gai_strerror(code)); }

Result<Addresses> askSystem(const std::string& name) {
  // Without a socket type, `getaddrinfo` would list each address once for every type.
  const addrinfo hints{.ai_family = AF_UNSPEC, .ai_socktype = SOCK_STREAM};
  addrinfo* list = nullptr;
  if (const int code = getaddrinfo(name.c_str(), nullptr, &hints, &list)) return resolverFailure(code);
  Addresses addresses;
  for (const addrinfo* entry = list; entry; entry = entry->ai_next) {
    if (const auto address = ipAddressOf(*entry->ai_addr)) addresses.push_back(*address);
  }
  freeaddrinfo(list);
  return addresses;
}

Result<Addresses> lookUp(const std::string& name) {
  const Resolver resolver = network().resolver.get();
  auto addresses = resolver ? resolver(name) : askSystem(name);
  // An empty list becomes a failure, so a successful look-up has at least one address.
  if (addresses && addresses->empty()) return resolverFailure(EAI_NONAME);
  return addresses;
}

template <typename Visitor>
void forEachInterfaceAddress(Visitor visit) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An interface without an address has a null pointer here, so visitors may use `ifa_addr`
    // without a check.
    if (entry->ifa_addr) visit(*entry);
  }
  freeifaddrs(list);
}

}  // namespace

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // A colon occurs only in the IPv6 form, so it decides both the family and the size, 16 bytes or
  // 4.
  const bool isV6 = contains(text, ":");
  IpAddress address{Bytes(isV6 ? sizeof(in6_addr) : sizeof(in_addr))};
  if (inet_pton(isV6 ? AF_INET6 : AF_INET, std::string(text).c_str(), address.bytes.data()) != 1) return std::nullopt;
  return address;
}

bool IpAddress::isLoopback() const { return isV4() ? bytes[0] == kLoopbackNetwork : *this == parse("::1"); }

std::string IpAddress::text() const {
  std::array<char, INET6_ADDRSTRLEN> text{};
  // Bytes of any other length give an empty text.
  if (isV4() || bytes.size() == sizeof(in6_addr)) {
    inet_ntop(isV4() ? AF_INET : AF_INET6, bytes.data(), text.data(), text.size());
  }
  return text.data();
}

Result<Addresses> resolveHost(std::string_view name, const Cancelled& cancelled) {
  // Numeric addresses and "localhost" are answered here and do not reach the resolver, even one
  // set by the host.
  if (const auto numeric = IpAddress::parse(name)) return Addresses{*numeric};
  if (equalsIgnoringCase(name, "localhost")) return Addresses{IpAddress::loopback()};
  if (name.empty() || name.find('\0') != std::string_view::npos) return resolverFailure(EAI_NONAME);

  // A look-up cannot be interrupted, so a cancelled one is left to finish on its own.
  struct Question {
    Event answered;
    Guarded<Result<Addresses>> answer;
  };
  // Shared with the background task, so a look-up that outlives a cancelled caller still has
  // somewhere to put its answer.
  const auto question = std::make_shared<Question>();
  runInBackground([question, name = std::string(name)] {
    question->answer.set(lookUp(name));
    question->answered.signal();
  });
  // Without a cancellation check this waits for as long as the look-up takes. With one, it wakes
  // at each interval to ask.
  while (!question->answered.waitUntil(cancelled ? deadlineAfter(kCancellationInterval) : kNever)) {
    if (cancelled()) return fail(ioError(ECANCELED));
  }
  return question->answer.get();
}

void setResolver(Resolver resolver) { network().resolver.set(std::move(resolver)); }

ReachabilityFlags reachability() {
  if (const auto flags = network().flags.get()) return *flags;
  ReachabilityFlags flags;
  forEachInterfaceAddress([&](const ifaddrs& entry) {
    const bool isUp = (entry.ifa_flags & IFF_RUNNING) != 0 && (entry.ifa_flags & IFF_LOOPBACK) == 0;
    // The list also holds link-level entries, so an interface that runs but has no IP address does
    // not count.
    if (isUp && ipAddressOf(*entry.ifa_addr)) flags.reachable = true;
  });
  return flags;
}

ReachabilityFlags reachability(std::string_view host) {
  const auto addresses = resolveHost(host);
  if (!addresses) return {};
  // The machine reaches itself even when all other interfaces are down, so neither they nor an
  // override are consulted.
  if (std::ranges::any_of(*addresses, &IpAddress::isLoopback)) return {.reachable = true};
  return reachability();
}

void setReachability(std::optional<ReachabilityFlags> flags) {
  // `exchange` gives the previous value, so setting the same flags again causes no notice. Setting
  // nothing goes back to asking the system.
  if (network().flags.exchange(flags) != flags) network().notices.post(kReachabilityChanged);
}

Subscription observeReachability(RunLoop loop, Task observer) {
  InterfaceMonitor::start();
  // Cancelling the subscription does not recall deliveries already posted to the loop. They check
  // this flag and then do nothing.
  const auto active = std::make_shared<std::atomic<bool>>(true);
  const Task deliver = [active, observer = std::move(observer)] {
    if (*active) observer();
  };
  const auto subscription = std::make_shared<Subscription>(network().notices.observe(
      kReachabilityChanged, [loop = std::move(loop), deliver](const Notification&) { loop.post(deliver); }));
  return Subscription([active, subscription] {
    *active = false;
    subscription->cancel();
  });
}

std::optional<Bytes> linkAddress(std::string_view interfaceName) {
  std::optional<Bytes> address = network().linkAddresses.get()[std::string(interfaceName)];
  if (address) return address;
  forEachInterfaceAddress([&](const ifaddrs& entry) {
    if (entry.ifa_addr->sa_family != AF_PACKET || entry.ifa_name != interfaceName) return;
    const auto& link = *reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
    // Link addresses of any other length are passed over, so a result from the system has exactly
    // 6 bytes.
    if (link.sll_halen == kLinkAddressSize) address.emplace(link.sll_addr, link.sll_addr + kLinkAddressSize);
  });
  return address;
}

void setLinkAddress(std::string_view interfaceName, std::optional<Bytes> address) {
  network().linkAddresses.with([&](auto& addresses) { addresses[std::string(interfaceName)] = std::move(address); });
}

}  // namespace tessaro::platform
