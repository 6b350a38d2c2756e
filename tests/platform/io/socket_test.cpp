/*
 * Exercises TCP sockets, listeners, name look-up, reachability and link addresses. The socket
 * tests use real loopback connections and the real clock, because the kernel does part of the
 * work; the tests of look-ups and flags run on simulated time. Tests that look up names first
 * install a resolver of their own, which decides what a name leads to.
 */
#include "tessaro/platform/io/socket.h"

#include "sim/kit/fixture.h"
#include "tests/platform/io/stream_user.h"

namespace tessaro::platform {
namespace {

using sim::hex;
using ::testing::ElementsAre;

// Installs a resolver that knows one name and gives an empty list for others. It captures copies,
// since it is called after this function has returned. The texts must be valid addresses, as the
// parse result is used unchecked.
void resolveOnly(const std::string& known, const std::vector<std::string>& texts) {
  setResolver([=](const std::string& name) {
    std::vector<IpAddress> addresses;
    if (name != known) return addresses;
    for (const auto& text : texts) addresses.push_back(*IpAddress::parse(text));
    return addresses;
  });
}

class SocketTest : public sim::RealClockTest {
 protected:
  // Returns the client first and the accepted side second. One thread can do both steps because
  // the kernel completes the connection in the listener's queue before accept() is called.
  std::pair<TcpSocket, TcpSocket> connectedPair() {
    auto client = TcpSocket::open().value();
    EXPECT_TRUE(client.connect(IpAddress::loopback(), listener.port()));
    return {std::move(client), listener.accept(60s).value().value()};
  }

  TcpListener listener = TcpListener::listen({.address = IpAddress::loopback()}).value();
};

TEST_F(SocketTest, StreamsReachAHostByItsSecondAddressAndEndAfterItsLastByte) {
  resolveOnly("host.test", {"127.0.0.2", "127.0.0.1"});
  std::optional<StreamUser> server;
  listener.schedule(RunLoop::main(), [&](TcpSocket socket) {
    EXPECT_EQ(socket.peerAddress()->text(), "127.0.0.1");
    server.emplace(std::move(socket).intoStreams());
  });
  StreamUser client(streamsToHost("host.test", listener.port()));
  const Bytes message = pattern(8 << 20);
  client.send(message);
  ASSERT_TRUE(runUntil([&] { return server && server->received.size() == message.size(); }));
  EXPECT_TRUE(server->received == message);

  server->send(hex("0102"));
  // The close follows the write at once, and the two bytes must still arrive ahead of the end.
  server->streams.close();
  ASSERT_TRUE(runUntil([&] { return client.milestones.size() == 4; }));
  EXPECT_EQ(client.received, hex("0102"));
  EXPECT_THAT(client.milestones, ElementsAre("in open", "out open", "in end", "out end"));
}

TEST_F(SocketTest, AFailedConnectionSaysWhyOnBothStreams) {
  resolveOnly("host.test", {});
  // The port number stays readable after the close, which gives a port where nobody listens. The
  // resolver knows nothing of "localhost", so that name must be resolved without it to reach the
  // refusal.
  listener.close();
  StreamUser refused(streamsToHost("localhost", listener.port()));
  StreamUser unknown(streamsToHost("host.test", listener.port()));
  ASSERT_TRUE(runUntil([&] { return refused.milestones.size() == 2 && unknown.milestones.size() == 2; }));
  EXPECT_THAT(refused.milestones, ElementsAre("in error", "out error"));
  EXPECT_EQ(refused.streams.output->error()->code, ECONNREFUSED);
  EXPECT_EQ(unknown.streams.input->error()->domain, kResolverErrorDomain);
}

TEST_F(SocketTest, SocketsWorkWithoutALoopAndAClosedPeerRaisesNoSignal) {
  EXPECT_FALSE(listener.accept(0s).value());
  auto [client, server] = connectedPair();
  EXPECT_FALSE(server.waitForInput(1ms));
  ASSERT_TRUE(client.sendAll(hex("010203")));
  EXPECT_TRUE(server.waitForInput(60s));
  EXPECT_EQ(server.receive(2), hex("0102"));
  EXPECT_EQ(server.receive(2), hex("03"));

  client.close();
  EXPECT_EQ(server.receive(2), Bytes{});
  // The amount is far more than the socket buffers hold, so the peer's reset arrives while it is
  // being sent. From then on a send must return EPIPE instead of raising SIGPIPE, which would end
  // the process.
  EXPECT_FALSE(server.sendAll(Bytes(16 << 20)));
  EXPECT_EQ(server.send(hex("00")).error().code, EPIPE);
}

TEST_F(SocketTest, BytesThatArriveWhileAWriterAsksForSpaceAreAnnounced) {
  auto [client, server] = connectedPair();
  StreamUser user(std::move(client).intoStreams());
  for (std::size_t sent = 1; sent <= 200; ++sent) {
    RunLoop::runFor(1ms);
    ASSERT_TRUE(server.sendAll(hex("55")));
    // Asking for space looks at the same socket on which the byte has just arrived, and must not
    // use up the news of that byte. The many rounds of one byte give the two a chance to coincide.
    ASSERT_TRUE(user.streams.output->hasSpaceAvailable());
    ASSERT_TRUE(RunLoop::runUntil([&] { return user.received.size() == sent; }, 10s)) << "byte " << sent;
  }
}

TEST_F(SocketTest, WaitsCanBeCancelled) {
  auto [client, server] = connectedPair();
  const auto always = [] { return true; };
  EXPECT_EQ(client.receive(1, always).error().code, ECANCELED);
  // Nobody reads at the other end, so 64 MiB cannot all be sent and the call has to consult the
  // predicate.
  EXPECT_EQ(client.sendAll(Bytes(64 << 20), always).error().code, ECANCELED);
}

TEST_F(SocketTest, APortIsFreeAgainAsSoonAsItsListenerHasClosed) {
  const ListenOptions same{.address = IpAddress::loopback(), .port = listener.port()};
  EXPECT_EQ(TcpListener::listen(same).error().code, EADDRINUSE);
  // The accepting side closes first, so the finished connection lingers in the kernel on the
  // listener's port. Listening there again must work all the same.
  connectedPair().second.close();
  listener.schedule(RunLoop::main(), [](TcpSocket) {});
  listener.close();
  EXPECT_TRUE(TcpListener::listen(same));
}

using NetworkTest = sim::SimulatedTest;

TEST_F(NetworkTest, ASlowLookUpCanBeCancelled) {
  setResolver([](const std::string&) {
    sleepFor(1h);
    return std::vector<IpAddress>{};
  });
  EXPECT_EQ(resolveHost("host.test", [&] { return elapsed() >= 1s; }).error().code, ECANCELED);
  EXPECT_EQ(elapsed(), 1s);
  // An address literal must not go to the resolver, which would sleep for an hour and then return
  // nothing.
  EXPECT_EQ(resolveHost("2001:db8::1")->front().bytes, hex("20010DB8 00000000 00000000 00000001"));
  // The length of 11 keeps the embedded null character and the x after it. Read as a C string, the
  // text would end early and pass for 127.0.0.1.
  EXPECT_FALSE(resolveHost(std::string("127.0.0.1\0x", 11)));
}

TEST_F(NetworkTest, LoopbackIsAlwaysReachableAndOtherHostsFollowTheFlags) {
  resolveOnly("host.test", {"192.0.2.1"});
  setReachability(ReachabilityFlags{});
  EXPECT_TRUE(reachability("localhost").reachable);
  EXPECT_TRUE(reachability("::1").reachable);
  EXPECT_FALSE(reachability("host.test").reachable);

  bool told = false;
  auto subscription = observeReachability(RunLoop::main(), [&] { told = true; });
  const ReachabilityFlags cellular{.reachable = true, .cellular = true};
  setReachability(cellular);
  settle();
  EXPECT_TRUE(std::exchange(told, false));
  EXPECT_EQ(reachability("host.test"), cellular);
  EXPECT_FALSE(reachability("other.test").reachable);

  // The change comes before the cancel, but its notice has not run yet; cancelling must stop that
  // one too.
  setReachability(ReachabilityFlags{});
  subscription.cancel();
  settle();
  EXPECT_FALSE(told);
}

TEST_F(NetworkTest, LinkAddressesComeFromTheHostOrTheSystem) {
  EXPECT_EQ(linkAddress("lo"), Bytes(6));
  EXPECT_FALSE(linkAddress("pdp_ip0"));
  setLinkAddress("pdp_ip0", hex("020000000001"));
  EXPECT_EQ(linkAddress("pdp_ip0"), hex("020000000001"));
}

}  // namespace
}  // namespace tessaro::platform
