// The network thread: it greets the terminal, runs PPP, pumps the stack, and owns the threads of the end points.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "tessaro/core/guarded.h"
#include "tessaro/ikor/ppp/shared_stack.h"
#include "tessaro/platform/threads/thread.h"

namespace tessaro::ikor::ppp {

enum class BridgeDirection { phoneToTerminal = 0, terminalToPhone = 1 };

/// Made with `std::make_shared`; its threads keep it alive. One thread at a time may start it or wait for it, and any
/// thread may use the rest.
class LinkControl : public std::enable_shared_from_this<LinkControl> {
 public:
  explicit LinkControl(std::unique_ptr<Terminal> terminal) : shared_(std::move(terminal)) {}

  /// After the previous link's threads have ended.
  void start_plksock();
  /// Asks the threads to end, which takes them up to about a second.
  void stop_plksock();
  bool isStopping() const { return shared_.GlobalExit; }
  /// On one of the link's own threads it returns at once.
  void waitUntilEnded();
  bool is_ppp_connected() const;
  bool plksock_connected() const { return is_ppp_connected(); }

  /// A bridge lasts as long as the link, and keeps the terminal's address of the moment.
  void AddDynamicBridge(Port port, BridgeDirection direction, bool anyInterface);
  void AddDynamicBridgeLocal(Port port, BridgeDirection direction) { AddDynamicBridge(port, direction, false); }
  void AddDynamicBridgeAny(Port port, BridgeDirection direction) { AddDynamicBridge(port, direction, true); }
  /// Fills a free slot without counting it, so it is pumped only once the dynamic bridges have reached it.
  void AddStaticBridge(std::size_t slot, Port port, BridgeDirection direction);

  /// For sockets of one's own, such as UDP ones.
  SharedStack& sharedStack() { return shared_; }
  /// Read at the start of each link.
  Guarded<LinkSettings> settings;

 private:
  enum class State { begin = 0, initModem = 1, wait = 2, disconnect = 4, disconnecting = 5, detect = 6, ppp = 7 };
  enum class Search { failed = -1, notFound = 0, found = 1 };
  using Parts = SharedStack::Parts;
  using EndPointBody = void (*)(SharedStack&, std::size_t slot);

  void PlkNetworkThread();
  void AddSocksServer(std::size_t slot, Port port);
  void startBridge(Parts& parts, std::size_t slot, Port port, BridgeDirection direction, bool anyInterface);
  void startEndPoint(Parts& parts, std::size_t slot, Context context, EndPointBody body);
  platform::Thread CreateThread(std::string name, platform::Task body);

  void mainfsm();
  State MainFct(State state);
  State Main_Begin();
  State Main_Wait();
  State Main_Detect();
  State Main_Ppp();
  State loseLink();
  void announceLink();
  void greet();
  Search WaitStrFromDte(std::string_view pattern, int seconds);

  SharedStack shared_;
  std::atomic<bool> isConnected_{false};
  /// Belongs to the network thread.
  LinkSettings cfgActive_;
  /// Guarded by the stack's lock. None is added once the link is stopping.
  std::vector<platform::Thread> endPoints_;
  platform::Thread networkThread_;
};

}  // namespace tessaro::ikor::ppp
