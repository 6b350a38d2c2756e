// The PPP channel as an application uses it: against the kernel's TCP, and with the link's faults.
#include "tessaro/ikor/network/ppp_channel.h"

#include <arpa/inet.h>
#include <poll.h>

#include "sim/ikor/networked_terminal.h"
#include "sim/kit/fixture.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/ikor/ppp/link_control.h"
#include "tessaro/platform/device/files.h"
#include "tests/ikor/network/peers.h"

namespace tessaro::ikor {
namespace {

using platform::IpAddress;
using platform::TcpSocket;
using sim::hex;
using sim::NetworkedTerminal;
using sim::PppPeer;
using testing::HasSubstr;

// events is a plain string because note() expects the main thread, where the tests read it too.
// The two log buffers are Guarded instead, since logEntry and logSerialData make no such demand on
// their caller.
struct Application : ICPPPDelegate {
  void pppChannelDidOpen() override { note("open"); }
  void pppChannelDidClose() override { note("close"); }
  void logEntry(const std::string& text, Severity) override {
    // Of all log texts, those ending in four exclamation marks are kept, joined without a
    // separator, so that a test can compare the refusals and their order with one string.
    if (text.ends_with("!!!!")) refusals.with([&](std::string& all) { all += text; });
  }
  void logSerialData(ByteView data, bool incomming) override {
    if (!incomming) sent.with([&](Bytes& all) { append(all, data); });
  }
  // Each event adds its name and a semicolon. A repeated or misplaced event therefore shows as a
  // different string, such as "open;close;close;".
  void note(std::string_view event) {
    EXPECT_TRUE(platform::isMainThread());
    events += fmt::format("{};", event);
  }

  std::string events;
  Guarded<std::string> refusals;
  Guarded<Bytes> sent;
};

// The clock is a parameter because the kernel's TCP runs in real time, while the fault tests wait
// through long timeouts on a simulated clock.
template <typename Clock>
class ChannelTest : public Clock {
 protected:
  // Leaves the channel closed, so that a test can change its settings before it opens the link.
  void attach(PppPeer::Options options = {}) {
    terminal.emplace(std::move(options));
    terminal->plugIn();
    channel = ICPPP::sharedChannel();
    channel->setDelegate(application);
  }

  /// The link's last owner may be one of its own threads, which then ends on its own: wait for it, so that the test
  /// leaves no thread behind.
  void TearDown() override {
    // There is no channel when SetUp skipped before attach(), or when the test has already given
    // it up.
    if (!channel) return;
    // A weak pointer watches the link without becoming one more owner. It must be taken while the
    // channel still exists to reach it.
    const std::weak_ptr<ppp::LinkControl> link = channel->linkControl().weak_from_this();
    channel->closeChannel();
    channel.reset();
    EXPECT_TRUE(this->runUntil([&] { return link.expired(); }));
  }

  // A result of 0 means only that opening has begun, so the delegate's event is awaited as well.
  // Clearing the events first lets a test open the channel repeatedly and still compare the whole
  // string.
  bool open() {
    application->events.clear();
    return channel->openChannel() == 0 && this->runUntil([&] { return application->events == "open;"; });
  }

  // Members are destroyed in reverse order, so the channel goes before the application it reports
  // to and the terminal it talks to.
  std::optional<NetworkedTerminal> terminal;
  const std::shared_ptr<Application> application = std::make_shared<Application>();
  std::shared_ptr<ICPPP> channel;
};

class KernelTest : public ChannelTest<sim::RealClockTest> {
 protected:
  static constexpr std::uint16_t kToPhone = 7001;
  static constexpr std::uint16_t kToTerminal = 7002;

  // Asked for in SetUp and not in a constructor, where a derived class's override would not be
  // reached yet.
  virtual PppPeer::Options options() const { return {}; }

  void SetUp() override {
    // The private network comes first, since the fixed addresses and ports used below could
    // otherwise clash with the machine's own. A machine that cannot provide it skips the tests and
    // does not fail them.
    if (!sim::enterPrivateNetwork()) GTEST_SKIP() << "No network namespace can be made here";
    attach(options());
    if (!terminal->attachKernel()) GTEST_SKIP() << "There is no TUN device";
    ASSERT_TRUE(open());
  }

  /// There is no backlog, so a client tries until a server is listening again.
  static TcpSocket connect(std::string_view address, std::uint16_t port) {
    std::optional<TcpSocket> socket;
    // Every attempt takes a fresh socket, because one whose connect has failed cannot portably be
    // used again.
    EXPECT_TRUE(runUntil([&] {
      socket = TcpSocket::open().value();
      return socket->connect(*IpAddress::parse(address), port).has_value();
    }));
    return std::move(*socket);
  }

  static TcpSocket connectThroughSocks(std::uint16_t port, std::uint8_t expectedCode = 0) {
    TcpSocket socket = connect("10.0.0.2", 1080);
    EXPECT_TRUE(socket.sendAll(hex("05 02 02 00")));
    EXPECT_EQ(receiveUpTo(socket, 2), hex("05 00"));
    Bytes request = ByteWriter{}.bytes(hex("05 01 00 01 7F000001")).u16be(port).take();
    EXPECT_TRUE(socket.sendAll(request));
    // The reply repeats the request except for its second byte, which holds the result. For port 9
    // and code 5 that is 05 05 00 01 7F000001 0009.
    request[1] = expectedCode;
    EXPECT_EQ(receiveUpTo(socket, request.size()), request);
    return socket;
  }

  // Takes the socket by value, so it is closed before the caller's Server is destroyed, as Server
  // requires.
  static bool echoes(TcpSocket socket, std::size_t size) {
    const Bytes sent = noise(size);
    Bytes returned;
    for (ByteView rest = sent; !rest.empty();) {
      // Each piece is read back before the next is sent. If all 200,000 bytes went out first, the
      // echoing side could block on its own sending and both ends would wait for each other.
      const ByteView piece = rest.first(std::min<std::size_t>(rest.size(), 25'000));
      if (!socket.sendAll(piece)) return false;
      append(returned, receiveUpTo(socket, piece.size()));
      rest = rest.subspan(piece.size());
    }
    return returned == sent;
  }

  void expectBothBridgesToEcho(std::size_t size) {
    const Server onPhone(echo, kToPhone);
    const Server onTerminal(echo, kToTerminal, "10.0.0.1");
    channel->addTerminalToiOSBridgeOnPort(kToPhone);
    channel->addiOSToTerminalBridgeLocalOnPort(kToTerminal);
    EXPECT_TRUE(echoes(connect("10.0.0.2", kToPhone), size));
    EXPECT_TRUE(echoes(connect("127.0.0.1", kToTerminal), size));
    // Ends any faults a test has set, so that closing the link in TearDown does not have to get
    // through them.
    terminal->setFaultInterval(0);
  }

  /// A socket that is not TCP, at the terminal, connected to the phone.
  static platform::FileDescriptor terminalSocket(int type, int protocol, std::uint16_t port) {
    platform::FileDescriptor descriptor(socket(AF_INET, type, protocol));
    // Connecting a datagram or raw socket sends nothing. It fixes the destination for send() and
    // limits what is received to packets from the phone. Raw sockets have no use for the port and
    // pass 0.
    const sockaddr_in phone{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {inet_addr("10.0.0.2")}};
    EXPECT_EQ(::connect(descriptor.number(), reinterpret_cast<const sockaddr*>(&phone), sizeof phone), 0);
    return descriptor;
  }

  static void sendOn(const platform::FileDescriptor& socket, ByteView bytes) {
    EXPECT_EQ(send(socket.number(), bytes.data(), bytes.size(), 0), std::ssize(bytes));
  }

  static Bytes receiveOn(const platform::FileDescriptor& socket) {
    pollfd entry{.fd = socket.number(), .events = POLLIN};
    // Waits up to a minute, and the read after it does not block. On a timeout recv() returns -1,
    // which becomes an empty result.
    poll(&entry, 1, 60'000);
    Bytes bytes(2000);
    bytes.resize(
        static_cast<std::size_t>(std::max<ssize_t>(0, recv(entry.fd, bytes.data(), bytes.size(), MSG_DONTWAIT))));
    return bytes;
  }

  /// The phone works in order, so its answer also shows that it has dealt with everything before.
  static bool answersPing() {
    const auto socket = terminalSocket(SOCK_RAW, IPPROTO_ICMP, 0);
    // An echo request with its checksum filled in: 0800 + 0001 + 0002 + AA00 is B203, whose
    // complement is 4DFC. The reply has type 0, so its sum is AA03 and its checksum 55FC.
    sendOn(socket, hex("0800 4DFC 0001 0002 AA"));
    const Bytes reply = receiveOn(socket);
    // A raw IPv4 socket delivers the IP header too, so the first 20 bytes are skipped.
    return reply.size() > 20 && equal(ByteView(reply).subspan(20), hex("0000 55FC 0001 0002 AA"));
  }
};

class LinkShapeTest : public KernelTest, public testing::WithParamInterface<std::tuple<bool, int>> {
  PppPeer::Options options() const override {
    return {.mru = static_cast<std::uint16_t>(std::get<1>(GetParam())), .compresses = std::get<0>(GetParam())};
  }
};
INSTANTIATE_TEST_SUITE_P(CompressionAndMru, LinkShapeTest,
                         testing::Combine(testing::Bool(), testing::Values(1500, 576)));

TEST_P(LinkShapeTest, TheLinkComesUpAndCarriesFullSegmentsBothWays) {
  EXPECT_EQ(terminal->greetingCount(), 2);
  EXPECT_EQ(channel->IP(), "10.0.0.2");
  EXPECT_EQ(channel->terminalIP(), "10.0.0.1");
  // This mask leaves two host addresses, exactly the two ends of the link.
  EXPECT_EQ(channel->submask(), "255.255.255.252");
  EXPECT_TRUE(answersPing());
  expectBothBridgesToEcho(200'000);

  std::size_t longest = 0;
  for (const Bytes& frame : terminal->frames()) longest = std::max(longest, frame.size());
  // Around a full packet stand two bytes each of address and control, protocol and checksum.
  // Compression drops the first two and halves the protocol, so the longest frame is 1506 bytes
  // for 1500 and 579 for a compressed 576.
  EXPECT_EQ(longest, std::get<1>(GetParam()) + (std::get<0>(GetParam()) ? 3U : 6U));
  // Gives events already waiting for the main thread their turn, so that a surplus one would
  // appear in the comparison.
  runFor(0s);
  EXPECT_EQ(application->events, "open;");
}

TEST_F(KernelTest, TsharkFindsThePhonesFramesSound) {
  const Server server(echo);
  ASSERT_TRUE(echoes(connectThroughSocks(server.port()), 3000));
  ByteWriter capture;
  // A classic pcap file header in big-endian order. Its link type 9 makes tshark read every record
  // as a PPP frame.
  capture.bytes(hex("A1B2C3D4 0002 0004 00000000 00000000 0000FFFF 00000009"));
  for (const Bytes& frame : terminal->frames()) {
    // Eight zero bytes stand for the timestamp. Captured and original length are equal because no
    // frame is cut.
    capture.fill(0, 8).bigEndian(frame.size(), 4).bigEndian(frame.size(), 4).bytes(frame);
  }
  const std::string report = sim::runCommand(
                                 "tshark -r - -V -o ppp.fcs_type:16-Bit -o ip.check_checksum:TRUE "
                                 "-o tcp.check_checksum:TRUE 2>&1",
                                 asText(capture.view()))
                                 .output;
  for (const char* fact :
       {"Maximum Receive Unit: 1500", "Peer-ID: duzudiduz", "IP Address: 10.0.0.2", "Time to Live: 254",
        "FCS Status: Good", "Header checksum status: Good", "[Checksum Status: Good]"}) {
    EXPECT_TRUE(contains(report, fact)) << fact;
  }
  // The first letter is left out so that both "Status: Bad" and "status: Bad" are found.
  EXPECT_FALSE(contains(report, "tatus: Bad") || contains(report, "Malformed"));
}

TEST_F(KernelTest, CurlMovesFiveFilesEachWayThroughSocksAtOnce) {
  const Bytes download = noise(200'000, 1);
  const Bytes upload = noise(100'000, 2);
  std::atomic<int> goodUploads = 0;
  const Server web([&](TcpSocket& socket) {
    std::string head;
    // The one-byte start value only gets the loop going and is overwritten before anything joins
    // the head. Reading byte by byte keeps the upload, which follows the blank line, out of the
    // head. An empty piece means the client has gone.
    for (Bytes next{0}; !next.empty() && !head.ends_with("\r\n\r\n"); head += asText(next))
      next = receiveUpTo(socket, 1);
    if (receiveUpTo(socket, upload.size()) == upload) ++goodUploads;
    // The reply gives no length, so its end is the close that Server performs once this handler
    // returns.
    EXPECT_TRUE(socket.sendAll(ByteWriter{}.text("HTTP/1.0 200 OK\r\n\r\n").bytes(download).view()));
  });
  ASSERT_TRUE(platform::writeFile(sandbox.root() / "upload", upload));
  // The empty Expect header stops curl from waiting for an interim answer that this server does
  // not send. The shell's wait returns after all five transfers, so the files and the count are
  // final by then.
  sim::runCommand(
      fmt::format("cd {}; for i in 1 2 3 4 5; do curl -s -m 150 --noproxy '' --socks5-hostname 10.0.0.2:1080 "
                  "-H Expect: --data-binary @upload -o download$i http://localhost:{}/ & done; wait",
                  sandbox.root().string(), web.port()));
  EXPECT_EQ(goodUploads, 5);
  for (int i = 1; i <= 5; ++i)
    EXPECT_TRUE(platform::readFile(sandbox.root() / fmt::format("download{}", i)) == download);
}

TEST_F(KernelTest, SocksSaysWhyItRefuses) {
  // Nothing listens on port 9, so the phone's connect is refused and SOCKS reports code 5.
  connectThroughSocks(9, 5);
  struct Case {
    const char *greeting, *choice, *request, *reply;
  };
  for (const Case& row : {Case{"05 01 02", "05 FF", "", ""}, Case{"05 01 00 00", "", "", ""},
                          Case{"05 01 00", "05 00", "05 02 00 01 7F000001 0009", "05 07 00 01 7F000001 0009"},
                          Case{"05 01 00", "05 00", "05 01 00 04 7F000001 0009", "05 08 00 04 7F000001 0009"},
                          Case{"05 01 00", "05 00", "05 01 00 01 C0000201 0009", "05 03 00 01 C0000201 0009"}}) {
    TcpSocket socket = connect("10.0.0.2", 1080);
    ASSERT_TRUE(socket.sendAll(hex(row.greeting)));
    EXPECT_EQ(receiveUpTo(socket, 2), hex(row.choice));
    ASSERT_TRUE(socket.sendAll(hex(row.request)));
    // A reply has 10 bytes, and asking for 11 shows that nothing comes after it.
    EXPECT_EQ(receiveUpTo(socket, 11), hex(row.reply));
  }
}

TEST_F(KernelTest, BytesSurviveALineThatDropsDamagesAndSwaps) {
  // Set after SetUp has opened the link, so the faults hit the transfers and not the first
  // negotiation.
  terminal->setFaultInterval(20);
  expectBothBridgesToEcho(100'000);
}

TEST_F(KernelTest, ManyShortConnectionsNeverMixAndLeaveAllServersWorking) {
  // The server repeats a connection's first byte. Where that is odd, it closes while the terminal still sends.
  const Server server([](TcpSocket& socket) {
    const Bytes first = receiveUpTo(socket, 1);
    if (first.empty() || !socket.sendAll(Bytes(300, first[0])) || first[0] % 2 == 1) return;
    const Bytes rest = receiveUpTo(socket, SIZE_MAX);
    EXPECT_EQ(rest, Bytes(rest.size(), first[0]));
  });
  for (int round = 0; round < 200; ++round) {
    // The 200 marks fit in a byte and all differ, so a byte that strays from another round is
    // noticed.
    const auto mark = static_cast<std::uint8_t>(round);
    TcpSocket socket = connectThroughSocks(server.port());
    ASSERT_TRUE(socket.sendAll(Bytes{mark}));
    ASSERT_EQ(receiveUpTo(socket, 100), Bytes(100, mark));
    // The result is ignored because for an odd mark the server may already have closed. For an
    // even one, the client now leaves with up to 200 of the server's 300 bytes unread.
    std::ignore = socket.sendAll(Bytes(2000, mark));
    if (mark % 2 == 0) continue;
    const Bytes rest = receiveUpTo(socket, SIZE_MAX);
    // How much still arrives before the close is open, so the comparison takes its length from the
    // data and checks only that every byte is the mark.
    ASSERT_EQ(rest, Bytes(rest.size(), mark));
  }
  std::vector<TcpSocket> together;
  // All five stay open together, so each needs a server of its own. One lost in the rounds above
  // would make a connection fail here.
  for (int i = 0; i < 5; ++i) together.push_back(connectThroughSocks(server.port()));
}

TEST_F(KernelTest, AUdpSocketKeepsToItsFirstSender) {
  using Parts = ppp::SharedStack::Parts;
  ppp::SharedStack& shared = channel->linkControl().sharedStack();
  ppp::Socket* own = shared.with([](Parts& parts) {
    ppp::Socket* socket = parts.stack.pool.sock_find_free();
    parts.stack.udp.udp_open(*socket, 5000, 0, 0);
    return socket;
  });
  // The ping's reply shows that earlier datagrams have been handled, so an empty read means
  // dropped and not merely late.
  const auto takeDatagram = [&] {
    EXPECT_TRUE(answersPing());
    return toText(shared.with([&](Parts& parts) { return parts.stack.sock_fastread(*own, 100); }));
  };

  const auto first = terminalSocket(SOCK_DGRAM, 0, 5000);
  const std::size_t framesBefore = terminal->frames().size();
  // A datagram for port 5000 (0x1388) with a wrong checksum. It goes first because, if accepted,
  // its sender would become the one the socket keeps to.
  sendOn(terminalSocket(SOCK_RAW, IPPROTO_UDP, 0), hex("1234 1388 0009 BAD0 78"));
  sendOn(first, asBytes("first"));
  EXPECT_EQ(takeDatagram(), "first");
  sendOn(terminalSocket(SOCK_DGRAM, 0, 5000), asBytes("second sender"));
  sendOn(terminalSocket(SOCK_DGRAM, 0, 5001), asBytes("no socket"));
  EXPECT_EQ(takeDatagram(), "");
  // The two frames are the two ping replies. Neither the damaged datagram, the second sender nor
  // the unused port 5001 got an answer.
  EXPECT_EQ(terminal->frames().size(), framesBefore + 2);

  // A datagram holds at most 1500 - 20 - 8 = 1472 bytes, so the write is cut. The same seed makes
  // noise(1472) the beginning of noise(2000).
  EXPECT_EQ(shared.with([&](Parts& parts) { return parts.stack.sock_fastwrite(*own, noise(2000)); }), 1472U);
  EXPECT_EQ(receiveOn(first), noise(1472));
}

TEST_F(KernelTest, BridgesAreLimitedAndNotDoubled) {
  channel->addiOSToTerminalBridgeOnPort(8000);
  // Port 8000 is free here although a bridge in the other direction has it. The loop adds 8000 and
  // 8002 to 8011 and tries 8000 a second time, which is refused as a double. Port 9000 is then one
  // too many.
  for (int port = 8000; port < 8012; ++port) channel->addTerminalToiOSBridgeOnPort(port == 8001 ? 8000 : port);
  channel->addTerminalToiOSBridgeOnPort(9000);
  EXPECT_EQ(application->refusals.get(), "Bridge already exists!!!!Too many bridges!!!!");
}

// These open no socket, so they need no network of their own.
using LinkFaultTest = ChannelTest<sim::SimulatedTest>;

TEST_F(LinkFaultTest, ASilentPeerClosesTheLinkAfterThirtySeconds) {
  attach({.negotiates = false});
  ASSERT_EQ(channel->openChannel(), 0);
  ASSERT_TRUE(runUntil([&] { return application->events == "close;"; }));
  // Whole seconds are compared, so a close from 31 s to just under 32 s passes.
  EXPECT_EQ(elapsed() / 1s, 31);
  EXPECT_FALSE(channel->isAvailable());
}

TEST_F(LinkFaultTest, EachEndOfALinkIsReportedOnce) {
  attach();
  // A terminate request from the peer, a failing session, an ending session and an unplugged
  // terminal. Unplugging must come last, since the channel cannot be opened after it.
  const std::function<void()> faults[] = {[&] {
                                            terminal->sendPacket({PppPeer::kLcp, hex("05 09 0004")});
                                          },
                                          [&] { terminal->failSession(NetworkedTerminal::kPpp); },
                                          [&] { terminal->endSession(NetworkedTerminal::kPpp); },
                                          [&] {
                                            terminal->unplug();
                                            platform::sleepFor(1s);
                                          }};
  // Another accessory that comes and goes must not be taken for the loss of the terminal.
  sim::Accessory other({.name = "Headset", .protocolStrings = {"com.example.other"}});
  for (const auto& fault : faults) {
    ASSERT_TRUE(open());
    other.plugIn();
    other.unplug();
    runFor(1s);
    EXPECT_EQ(application->events, "open;");
    fault();
    // Runs on well past the close, so that a second report would still be caught.
    runFor(10s);
    EXPECT_EQ(application->events, "open;close;");
    EXPECT_FALSE(channel->IP());
  }
  EXPECT_EQ(channel->openChannel(), 2);
}

TEST_F(LinkFaultTest, ThePapPasswordNeverReachesTheLog) {
  attach({.password = "hushhush"});
  // Both ends hold the same password, so a successful opening shows that the real one went over
  // the line although the log has asterisks.
  ASSERT_TRUE(channel->setSettings({.password = "hushhush"}));
  ASSERT_TRUE(open());
  const std::string sent = toText(application->sent.get());
  // Each text follows its length.
  EXPECT_THAT(sent, HasSubstr("\tduzudiduz\b********"));
  EXPECT_THAT(sent, testing::Not(HasSubstr("hushhush")));
}

TEST_F(LinkFaultTest, RapidOpeningAndClosingLeavesAWorkingLinkAndNoThread) {
  attach({.password = "changed"});
  EXPECT_FALSE(channel->setSettings({.password = std::string(34, 'x')}));
  ASSERT_TRUE(channel->setSettings({.password = "changed"}));
  for (int round = 0; round < 50; ++round) {
    ASSERT_EQ(channel->openChannel(), 0);
    // Closes at once, without waiting for the open event, so the link is stopped while it may
    // still be starting.
    channel->closeChannel();
  }
  ASSERT_TRUE(open());
  // Opening an open channel succeeds without a new session: 50 rounds and one real opening make
  // 51.
  EXPECT_EQ(channel->openChannel(), 0);
  EXPECT_EQ(terminal->sessionCount(NetworkedTerminal::kPpp), 51);

  const auto threadNames = [] { return sim::runCommand(fmt::format("cat /proc/{}/task/*/comm", getpid())).output; };
  // Shows that the search finds the link's threads while they run. Without this, the check after
  // the reset could pass for the wrong reason.
  EXPECT_THAT(threadNames(), HasSubstr("Plk"));
  channel.reset();
  EXPECT_THAT(threadNames(), testing::Not(HasSubstr("Plk")));
}

}  // namespace
}  // namespace tessaro::ikor
