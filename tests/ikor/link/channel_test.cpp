/*
 * Exercises the raw transaction channel against a simulated terminal, then the reachability report
 * and the TCP server. The channel tests send or queue bytes, let the work settle, and compare what
 * the terminal received with what the listener recorded. Unplugging, write limits and session
 * failures are caused on the terminal's side, and the channel has to recover without being opened
 * again by the test. The server test uses loopback sockets and the real clock instead.
 */
#include "terminal_fixture.h"
#include "tessaro/ikor/link/peripherals.h"
#include "tessaro/ikor/link/raw_channel.h"
#include "tessaro/ikor/link/tcp_server.h"

namespace tessaro::ikor {
namespace {

struct RawListener : ChannelListener, ICIKORDeviceExtensionDelegate, RawDataReceiver, StreamDelegate {
  void didReceiveData(ByteView data, ICIKORDeviceExtension&) override { deliveries.push_back(data.size()); }
  void didSendData(ByteView, std::uint32_t count, ICIKORDeviceExtension&) override { reports.push_back(count); }
  // Takes over the reading while forwarding is on, at most 100 bytes per event. Bytes read here do
  // not show up in deliveries.
  void stream(platform::Stream& stream, platform::StreamEvent event) override {
    if (event != platform::StreamEvent::hasBytesAvailable) return;
    append(forwarded, dynamic_cast<platform::InputStream&>(stream).read(100).value());
  }

  std::vector<std::size_t> deliveries;
  std::vector<std::uint32_t> reports;
  Bytes forwarded;
};

class RawChannel : public TerminalTest {
 protected:
  RawChannel() { channel->setDelegate(listener); }

  std::shared_ptr<RawListener> listener = std::make_shared<RawListener>();
  std::shared_ptr<ICTransaction> channel = ICTransaction::sharedChannel();
};

TEST_F(RawChannel, QueuedDataCrossesANarrowStreamWholeAndInOrder) {
  terminal.limitWrites(64);
  Bytes data(100'000);
  // The pattern repeats after 251 bytes, which does not line up with the 64-byte writes, so a lost
  // or swapped piece changes the result.
  for (std::size_t index = 0; index < data.size(); ++index) data[index] = static_cast<std::uint8_t>(index % 251);
  EXPECT_TRUE(channel->SendDataAsync(ByteView(data).first(99'000)));
  EXPECT_TRUE(channel->SendDataAsync(ByteView(data).last(1000)));
  runFor(10s);
  EXPECT_EQ(terminal.received(Terminal::kTransaction), data);
  // One report per queued call, with its full size, however many narrow writes it took.
  EXPECT_THAT(listener->reports, ElementsAre(99'000, 1000));
  EXPECT_EQ(channel->TotalNbFrameSent(), 2U);
  EXPECT_EQ(channel->TotalNumberOfBytesSent(), data.size());
}

TEST_F(RawChannel, ReconnectsByItselfAndSendsNothingLeftOver) {
  // With no room to write, the text is still queued when the terminal is unplugged. The limit is
  // lifted before plugging in, so a leftover would arrive ahead of "abc".
  terminal.limitWrites(0);
  EXPECT_TRUE(channel->SendStringAsync("stale sale"));
  terminal.unplug();
  settle();
  EXPECT_EQ(channel->SendString("x"), 0);
  EXPECT_FALSE(channel->SendStringAsync("x"));

  terminal.limitWrites(Terminal::kUnlimited);
  terminal.plugIn();
  settle();
  EXPECT_EQ(channel->SendString("abc"), 3);
  settle();
  EXPECT_EQ(toText(terminal.received(Terminal::kTransaction)), "abc");
  EXPECT_THAT(listener->events, ElementsAre("disconnect", "connect"));
}

TEST_F(RawChannel, NoticesAReplugThatWasOverBeforeTheMainThreadLooked) {
  // Nothing settles between these two calls, so the terminal is already back when the channel gets
  // to look. Both events must still be reported, and the new session must work.
  terminal.unplug();
  terminal.plugIn();
  settle();
  EXPECT_THAT(listener->events, ElementsAre("disconnect", "connect"));
  EXPECT_EQ(channel->SendString("abc"), 3);
}

TEST_F(RawChannel, DeliversInPiecesOrForwardsAndOutlivesAStreamError) {
  // 40 bytes then arrive as 16, 16 and 8.
  channel->SetReceiveBufferSize(16);
  terminal.send(Bytes(40), Terminal::kTransaction);
  settle();
  channel->forwardStreamEvents(true, listener);
  terminal.send(hex("0102"), Terminal::kTransaction);
  settle();
  EXPECT_THAT(listener->deliveries, ElementsAre(16, 16, 8));
  EXPECT_EQ(listener->forwarded, hex("0102"));

  channel->forwardStreamEvents(false);
  terminal.failSession(Terminal::kTransaction);
  settle();
  EXPECT_TRUE(channel->isAvailable());
}

TEST_F(RawChannel, TellsTerminalsApartAndLivesOnlyWhileHeld) {
  Terminal other("777");
  other.plugIn();
  EXPECT_THAT(Terminals::getConnectedTerminals(), ElementsAre("20451234", "777"));
  EXPECT_EQ(Terminals::firmwareRevision(), "A.B");
  Terminals::setWantedDevice("777");
  EXPECT_EQ(Terminals::serialNumber(), "777");
  // The choice is static and would otherwise outlast this part of the test.
  Terminals::setWantedDevice(std::nullopt);
  other.unplug();
  settle();
  EXPECT_THAT(listener->events, IsEmpty());

  EXPECT_EQ(ICTransaction::sharedChannel(), channel);
  // Drops the last holder, which closes the session. The next sharedChannel call has to open a new
  // one.
  channel.reset();
  settle();
  EXPECT_FALSE(terminal.hasSession(Terminal::kTransaction));
  EXPECT_TRUE(ICTransaction::sharedChannel()->isAvailable());
  EXPECT_TRUE(ICSPP::sharedChannel()->isAvailable());
}

using Peripherals = sim::SimulatedTest;

TEST_F(Peripherals, FollowTheReachabilityFlags) {
  using enum ReachabilityStatus;
  const std::pair<platform::ReachabilityFlags, ReachabilityStatus> cases[]{
      {{.reachable = true, .cellular = true}, viaCellular},
      {{.reachable = true, .connectionRequired = true, .connectionOnTraffic = true}, viaLocalPath},
      {{.reachable = true, .connectionRequired = true, .connectionOnTraffic = true, .interventionRequired = true},
       notReachable},
      {{.cellular = true}, notReachable},
  };
  // One object lives through all the cases, so it must follow changes and not just read the flags
  // at construction.
  const ICCommunicationPeripherals peripherals;
  for (const auto& [flags, status] : cases) {
    platform::setReachability(flags);
    settle();
    EXPECT_EQ(peripherals.reachabilityStatus(), status);
  }
  EXPECT_TRUE(ICCommunicationPeripherals("127.0.0.1").wlanIsConnected());
}

using TcpServer = sim::RealClockTest;

TEST_F(TcpServer, ServesOneClientUntilItIsStopped) {
  const auto server = ICTcpServer::init();
  ASSERT_TRUE(server->startServer());
  const std::uint16_t port = server->listeningPort().value();
  const auto rival = ICTcpServer::init();
  // Has the same low 16 bits as the port in use: 50000 would become 115536. Starting must fail.
  rival->setPort(0x10000 + port);
  EXPECT_FALSE(rival->startServer());

  const auto connect = [port] {
    auto socket = platform::TcpSocket::open().value();
    EXPECT_TRUE(socket.connect(platform::IpAddress::loopback(), port));
    return socket;
  };
  auto first = connect();
  // The second client can connect, but its empty read shows that the server closed it. The first
  // client is still served afterwards.
  EXPECT_EQ(connect().receive(1), Bytes{});
  EXPECT_EQ(server->peerName(), "127.0.0.1");
  EXPECT_EQ(server->outputStream()->write(hex("2A")), 1U);
  EXPECT_EQ(first.receive(1), hex("2A"));
  server->stopServer();
  EXPECT_EQ(first.receive(1), Bytes{});
}

}  // namespace
}  // namespace tessaro::ikor
