/*
 * Runs the phone's end of the link on a network thread, and one further thread for each SOCKS
 * server or bridge. The network thread steps a state machine that greets the terminal, waits for
 * its answer, starts PPP and pumps it, and goes back to the start when the link is lost. The end
 * points live in slots of the SrvCtx table, which, like the stack, is reached through
 * shared_.with. A stop only raises a flag; the network thread then closes everything and joins the
 * end points.
 */
#include "tessaro/ikor/ppp/link_control.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

#include "tessaro/core/text.h"
#include "tessaro/ikor/ppp/end_points.h"

namespace tessaro::ikor::ppp {
namespace {

constexpr Port kSocksPort = 1080;
constexpr std::string_view kGreeting = "CLIENT";
// It begins with the greeting itself, so an echo of CLIENT alone does not count as an answer.
constexpr std::string_view kGreetingAnswer = "CLIENTSERVER";
constexpr std::size_t kGreetingBufferSize = 128;
constexpr auto kGreetingPollInterval = 100ms;

/// The link that the calling thread works for.
constinit thread_local const LinkControl* servedLink = nullptr;

Context::Kind kindOf(BridgeDirection direction) {
  return direction == BridgeDirection::terminalToPhone ? Context::Kind::terminalConnects : Context::Kind::phoneConnects;
}

}  // namespace

void LinkControl::start_plksock() {
  // The old threads must be gone before their table is cleared and the exit flag is lowered, or
  // they would go on working with the new link's state.
  waitUntilEnded();
  shared_.with([this](Parts& parts) {
    parts.contexts.SrvCtx = {};
    parts.contexts.nbDynamicCtx = 0;
    Addresses& addresses = parts.stack.addresses;
    // Resets the other addresses to their defaults and keeps the remote address and the name
    // server, which the next link needs from the start.
    addresses = {.rem_ip_addr = addresses.rem_ip_addr, .def_nameserver = addresses.def_nameserver};
    shared_.GlobalExit = false;
  });
  networkThread_ = CreateThread("PlkNetworkThread", [this] { PlkNetworkThread(); });
}

void LinkControl::stop_plksock() {
  shared_.log("stop_plksock");
  // Returns at once; waitUntilEnded is what waits for the threads.
  shared_.GlobalExit = true;
}

void LinkControl::waitUntilEnded() {
  // A thread of this link must not wait here: the network thread would join itself, and an end
  // point would wait for the network thread while that waits for it.
  if (servedLink != this) networkThread_.join();
}

bool LinkControl::is_ppp_connected() const {
  const bool isConnected = isConnected_;
  shared_.log("is_ppp_connected = {:d}", isConnected);
  return isConnected;
}

// A thread that cannot start is only logged: the link, or that one end point, then simply does not run.
platform::Thread LinkControl::CreateThread(std::string name, platform::Task body) {
  try {
    // Holding self keeps this object alive for as long as the thread runs, so a LinkControl must
    // be owned by a shared_ptr.
    return {std::move(name), [self = shared_from_this(), body = std::move(body)] {
              servedLink = self.get();
              body();
            }};
  } catch (const std::system_error& failure) {
    shared_.log("CreateThread {} errno {}", failure.code().value(), errno);
    return {};
  }
}

void LinkControl::PlkNetworkThread() {
  shared_.log("PlkNetworkThread BEGIN");
  for (std::size_t slot = 0; slot < kSocksServers; ++slot) AddSocksServer(slot, kSocksPort);
  mainfsm();
  isConnected_ = false;
  // The list is taken out inside shared_.with but joined outside it, since the end points work
  // through shared_ as well and may need it to finish. No thread is added afterwards, because
  // startEndPoint refuses once the stop is requested.
  for (platform::Thread& thread : shared_.with([this](Parts&) { return std::exchange(endPoints_, {}); })) thread.join();
  shared_.log("PlkNetworkThread END");
}

void LinkControl::AddSocksServer(std::size_t slot, Port port) {
  shared_.log("AddSocksServer {} {}", slot, port);
  shared_.with([&](Parts& parts) { startEndPoint(parts, slot, {Context::Kind::terminalConnects, port}, SocksServer); });
}

void LinkControl::AddDynamicBridge(Port port, BridgeDirection direction, bool anyInterface) {
  shared_.log("AddBridgePort {} {} {}", port, static_cast<int>(direction), anyInterface ? "ANY" : "LOCAL");
  const std::string_view refusal = shared_.with([&](Parts& parts) -> std::string_view {
    if (isStopping()) return "No link: bridge not added";
    // The first slots belong to the SOCKS servers, so bridge indexes start after them.
    const auto bridges = std::span(parts.contexts.SrvCtx).subspan(kSocksServers);
    std::size_t& count = parts.contexts.nbDynamicCtx;
    while (count < bridges.size() && bridges[count].kind != Context::Kind::unused) ++count;
    // The count has moved past slots that are taken, including those filled by AddStaticBridge,
    // and stands at the first free one.
    if (count == bridges.size()) return "Too many bridges!!!!";
    // The same port may be bridged once in each direction; only an equal port and direction count
    // as a duplicate.
    const auto isSame = [&](const Context& other) { return other.port == port && other.kind == kindOf(direction); };
    if (std::any_of(bridges.begin(), bridges.end(), isSame)) return "Bridge already exists!!!!";
    // The index is relative to the bridges, so bridge 2 lands in slot kSocksServers + 2. The count
    // then moves on for the next call.
    startBridge(parts, kSocksServers + count++, port, direction, anyInterface);
    return {};
  });
  if (!refusal.empty()) shared_.log("{}", refusal);
}

void LinkControl::AddStaticBridge(std::size_t slot, Port port, BridgeDirection direction) {
  shared_.log("AddStaticBridge {} {} {}", slot, port, static_cast<int>(direction));
  // The slot is an index into the whole table, not into the bridges, and the bridge is never
  // opened to any interface. A taken slot is left as it is, with no message.
  shared_.with([&](Parts& parts) { startBridge(parts, slot, port, direction, false); });
}

void LinkControl::startBridge(Parts& parts, std::size_t slot, Port port, BridgeDirection direction, bool anyInterface) {
  startEndPoint(parts, slot, {kindOf(direction), port, parts.stack.addresses.rem_ip_addr, anyInterface},
                direction == BridgeDirection::terminalToPhone ? TavrixToiOSBridge : iOSToTavrixBridge);
}

void LinkControl::startEndPoint(Parts& parts, std::size_t slot, Context context, EndPointBody body) {
  auto& table = parts.contexts.SrvCtx;
  // Quietly does nothing during a stop, for a slot beyond the table or for one in use.
  if (isStopping() || slot >= table.size() || table[slot].kind != Context::Kind::unused) return;
  context.state = ContextState::listen;
  // Filled in before the thread starts, because the body receives only the slot number and has to
  // find its context there.
  table[slot] = context;
  endPoints_.push_back(CreateThread(fmt::format("PlkContext{}", slot), [this, slot, body] { body(shared_, slot); }));
}

void LinkControl::mainfsm() {
  // The stop is checked before every step and the pause comes after it, so a stop takes effect
  // within one step and one pause.
  for (State state = State::begin; !isStopping(); platform::sleepFor(kPollInterval)) {
    state = MainFct(state);
    // Pumped in every state, so connections are served while the link is still being set up or
    // taken down.
    shared_.with([](Parts& parts) { parts.contexts.NET_ExecPump(); });
  }
  // Connections are closed while the stack still exists, and PPP goes last.
  shared_.with([](Parts& parts) {
    parts.contexts.NET_CloseAll();
    parts.contexts.NET_Deinitialize();
    parts.host.trace("Mainfsm: mainfsm GlobalExit");
    parts.stack.ppp_close();
  });
  shared_.terminal().ICPPP_close();
}

LinkControl::State LinkControl::MainFct(State state) {
  switch (state) {
    case State::begin:
      return Main_Begin();
    case State::initModem:
      shared_.log("Mainfsm: MAINFCT_INITMODEM");
      greet();
      return State::detect;
    case State::wait:
      return Main_Wait();
    case State::disconnect:
      shared_.log("Mainfsm: MAINFCT_DISCONNECT -> MAINFCT_DISCONNECTING");
      return State::disconnecting;
    case State::disconnecting:
      shared_.log("Mainfsm: MAINFCT_DISCONNECTING -> MAINFCT_BEGIN");
      shared_.terminal().ICPPP_close();
      // A lost link is tried again from the beginning, without limit, until a stop is requested.
      return State::begin;
    case State::detect:
      return Main_Detect();
    case State::ppp:
      // Handled after the switch, so that the function returns a state on every path.
      break;
  }
  return Main_Ppp();
}

LinkControl::State LinkControl::Main_Begin() {
  shared_.log("Mainfsm: MAINFCT_BEGIN");
  // Read again on each attempt, so changed settings apply from the next connection and not to the
  // current one.
  cfgActive_ = settings.get();
  shared_.log("InitDTESock");
  isConnected_ = false;
  shared_.with([](Parts& parts) { parts.contexts.NET_Initialize(); });
  return State::initModem;
}

LinkControl::State LinkControl::Main_Detect() {
  shared_.log("Mainfsm: MAINFCT_DETECT");
  const Search search = WaitStrFromDte(kGreetingAnswer, 1);
  if (search == Search::found) return State::wait;
  if (search == Search::failed) return loseLink();
  // No answer within the second: greet again and stay in this state, as often as it takes.
  greet();
  return State::detect;
}

LinkControl::State LinkControl::Main_Wait() {
  shared_.log("Mainfsm: MAINFCT_WAIT");
  const bool hasStarted = shared_.with([this](Parts& parts) { return parts.stack.ppp_init(cfgActive_); });
  shared_.log("Mainfsm: MAINFCT_WAIT -> {}", hasStarted ? "MAINFCT_PPP" : "MAINFCT_DISCONNECT");
  // A failed start goes straight to disconnect, without the didClose message that loseLink sends.
  return hasStarted ? State::ppp : State::disconnect;
}

LinkControl::State LinkControl::Main_Ppp() {
  const LinkEvent event = shared_.with([](Parts& parts) { return parts.stack.ppp_run(true); });
  // The event comes once for a link, and the state stays the same afterwards.
  if (event == LinkEvent::cameUp) announceLink();
  if (event != LinkEvent::dead) return State::ppp;
  shared_.log("Mainfsm: MAINFCT_PPP -> MAINFCT_DISCONNECT");
  return loseLink();
}

LinkControl::State LinkControl::loseLink() {
  shared_.with([](Parts& parts) {
    parts.contexts.NET_CloseAll();
    parts.stack.ppp_close();
  });
  isConnected_ = false;
  // Whoever asked for the stop has closed the session, and that is why reading failed.
  if (!isStopping()) shared_.terminal().ICPPP_didClose();
  return State::disconnect;
}

void LinkControl::announceLink() {
  // Set before the terminal is told, so that a call to is_ppp_connected from its handler already
  // gives true.
  isConnected_ = true;
  // Copied out, so that the logging and the call to the terminal happen outside shared_.with.
  const Addresses addresses = shared_.with([](Parts& parts) { return parts.stack.addresses; });
  const Terminal::LinkAddresses texts{ppp_inet_ntoa(addresses.my_ip_addr), ppp_inet_ntoa(addresses.sin_mask),
                                      ppp_inet_ntoa(addresses.def_nameserver), ppp_inet_ntoa(addresses.rem_ip_addr)};
  shared_.log("Mainfsm: MAINFCT_PPP: Connected");
  shared_.log("Mainfsm: IP ADDR: {}", texts.IP);
  shared_.log("Mainfsm: NETWORK MASK: {}", texts.submask);
  shared_.log("Mainfsm: DNS ADDR: {}", texts.dns);
  shared_.log("Mainfsm: REMOTE ADDR: {}", texts.terminalIP);
  shared_.terminal().ICPPP_didOpen(texts);
}

void LinkControl::greet() {
  shared_.with([](Parts& parts) { parts.host.SendToDteSock(asBytes(kGreeting)); });
}

LinkControl::Search LinkControl::WaitStrFromDte(std::string_view pattern, int seconds) {
  std::string text;
  // One second gives at most ten reads, 100 ms apart. Time spent in the reads is not counted, so
  // the wait can last longer.
  for (auto left = seconds * 1000ms; left > 0ms && !isStopping(); left -= kGreetingPollInterval) {
    const auto bytes = shared_.with([](Parts& parts) { return parts.host.RcvFromDteSock(kGreetingBufferSize); });
    // No value means that the channel failed; an empty read merely goes on to the next turn.
    if (!bytes) return Search::failed;
    const std::string_view piece = asText(*bytes);
    // Keeps only what precedes the first zero byte of each piece. Pieces are joined, so CLIENTSER
    // followed by VER is still found.
    text += piece.substr(0, piece.find('\0'));
    if (contains(text, pattern)) return Search::found;
    platform::sleepFor(kGreetingPollInterval);
  }
  return Search::notFound;
}

}  // namespace tessaro::ikor::ppp
