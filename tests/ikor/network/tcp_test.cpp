// IP, TCP and the contexts, stepped by hand against a scripted peer.
#include "sim/ikor/stepped_link.h"
#include "sim/kit/fixture.h"

namespace tessaro::ikor::ppp {
namespace {

using sim::hex;
using testing::ElementsAre;
using testing::IsEmpty;

constexpr Address kTerminal = 0x0A000001;
constexpr Address kPhone = 0x0A000002;
constexpr Port kPort = 80;
constexpr unsigned kAck = Segment::ack;

/// One context listens. The peer's sequence numbers wrap within its first bytes. That the bytes of the segments are
/// right is shown against the kernel, elsewhere.
class TcpTest : public testing::Test {
 protected:
  // The peer's data bytes 0 to 3 have the numbers up to 0xFFFFFFFF, and byte 4 has number 0.
  static constexpr std::uint32_t kHisFirst = 0xFFFFFFFC;

  explicit TcpTest(sim::PppPeer::Options options = {}) : link(std::move(options)) {
    link.peer.onIpPacket = [this](ByteView packet) { packets.push_back(toBytes(packet)); };
    link.contexts.SrvCtx[0] = {.kind = Context::Kind::terminalConnects, .port = kPort, .state = ContextState::listen};
    // Gives the context time to start listening before a test sends its first segment.
    link.run(20);
  }

  void sendIp(IpProtocol protocol, ByteView payload, Address source = kTerminal) {
    ByteWriter header;
    header.u16be(0x4500).bigEndian(20 + payload.size(), 2).u32be(0).u8(64).u8(static_cast<std::uint8_t>(protocol));
    Bytes packet = header.u16be(0).u32be(source).u32be(kPhone).take();
    // The checksum is computed while its field is still zero and before the payload is added,
    // because it covers the header alone.
    storeChecksum(packet, 10, inchksum(packet));
    append(packet, payload);
    link.peer.send({sim::PppPeer::kIp, packet});
    link.run();
  }

  // Bytes 2 and 3 of the message must be zero on entry. The message is a copy, so a caller can
  // send the same one twice.
  void sendIcmp(Bytes message, Address source = kTerminal) {
    storeChecksum(message, 2, inchksum(message));
    sendIp(IpProtocol::icmp, message, source);
  }

  /// `at` and `acknowledged` count from the first data byte of each side.
  void send(unsigned flags, std::int32_t at, std::uint32_t acknowledged, std::string_view data = {}) {
    // A SYN is sent at -1, as it takes the number before the first data byte. Likewise,
    // acknowledging our FIN takes one more than our data bytes.
    const Segment segment{
        hisPort, kPort,        kHisFirst + static_cast<std::uint32_t>(at), ourFirst + acknowledged, flags, window,
        {},      asBytes(data)};
    sendIp(IpProtocol::tcp, segment.encode({IpProtocol::tcp, kTerminal, kPhone}));
  }

  // Needs at least one packet, and the newest must be TCP.
  Segment last() const { return Segment::parse(IpPacket::parse(packets.back()).value().payload).value(); }

  Connection connect() {
    // A new port makes this a new connection and not a repeat of the previous one.
    ++hisPort;
    send(Segment::syn, -1, 0);
    EXPECT_EQ(last().flags, Segment::syn | kAck);
    // Our SYN takes one sequence number, so our data starts one later.
    ourFirst = last().sequence + 1;
    send(kAck, 0, 0);
    return link.contexts.connection(0).value();
  }

  std::string read(const Connection& connection) { return toText(link.contexts.NetReadIp(connection, 20'000).value()); }
  Socket& socket() { return *link.contexts.SrvCtx[0].socket; }

  sim::SteppedLink link;
  std::vector<Bytes> packets;
  Port hisPort = 4000;
  std::uint16_t window = 30'000;
  std::uint32_t ourFirst = 0;
};

TEST_F(TcpTest, OneOutOfOrderRangeIsHeldWhileTheReaderTakesData) {
  const Connection connection = connect();
  send(kAck, 0, 0, "ab");
  send(kAck, 5, 0, "fg");
  // "fg" is already held at 5 and 6. "k" at 10 does not touch that range, so it is dropped, and
  // the last read shows no trace of it.
  send(kAck, 10, 0, "k");
  EXPECT_EQ(read(connection), "ab");
  send(kAck, 4, 0, "efgh");
  send(kAck | Segment::fin, 8, 0, "i");
  // The held range now covers 4 to 8, but 2 and 3 are missing, so the FIN must not take effect
  // yet.
  EXPECT_EQ(socket().state, TcpState::established);
  send(kAck, 1, 0, "bcde");
  EXPECT_EQ(read(connection), "cdefghi");
  // Nine bytes, 0 to 8, are acknowledged. The FIN would have made it ten, so the peer has to send
  // that again.
  EXPECT_EQ(last().acknowledgment, kHisFirst + 9);

  // Starts 16,383 bytes past the next expected one, and of its three bytes one is kept.
  send(kAck, 9 + 16'383, 0, "xyz");
  EXPECT_EQ(socket().outOfOrder.size(), 1U);
}

TEST_F(TcpTest, DataThatWasUnsentAtThePeersFinStillArrivesBeforeOurs) {
  window = 1000;
  const Connection connection = connect();
  ASSERT_EQ(link.contexts.NetWriteIp(connection, Bytes(2500, 'x')), 2500U);
  send(kAck | Segment::fin, 0, 0, "bye");
  // New data is refused after the peer's FIN, while the 2500 bytes accepted earlier must still go
  // out.
  EXPECT_FALSE(link.contexts.NetWriteIp(connection, Bytes(1)));
  // The window lets out 1000 bytes at a time, so our FIN may appear only with the last 500.
  for (const std::uint32_t acknowledged : {1000U, 2000U}) {
    link.run(12'000);
    EXPECT_FALSE(last().has(Segment::fin));
    send(kAck, 4, acknowledged);
  }
  EXPECT_TRUE(last().has(Segment::fin));
  EXPECT_EQ(last().end(), ourFirst + 2500);
  // 2501 covers the data and our FIN. The peer is at 4 after three bytes and its own FIN.
  send(kAck, 4, 2501);
  send(Segment::rst, 4, 0);
  // Data received before the reset stays readable, and the context listens again once it has been
  // taken.
  EXPECT_EQ(read(connection), "bye");
  link.run(100);
  EXPECT_EQ(socket().state, TcpState::listen);
}

TEST_F(TcpTest, ALateThreadCannotTouchTheNextConnection) {
  const Connection first = connect();
  send(Segment::rst, 0, 0);
  link.run(50);
  const Connection second = connect();
  send(kAck, 0, 0, "new");
  // The handle of the first connection must neither read, write nor end the second, although both
  // use context 0. The final read shows that "new" was not consumed.
  EXPECT_FALSE(link.contexts.NetReadIp(first, 10));
  EXPECT_FALSE(link.contexts.NetWriteIp(first, Bytes(1)));
  link.contexts.end(first);
  link.run(50);
  EXPECT_EQ(read(second), "new");
}

TEST_F(TcpTest, ConnectionsEndedWithUnreadDataGiveTheirRecordsBack) {
  // Far more rounds than would pass if each one kept a record.
  for (int round = 0; round < 100; ++round) {
    const Connection connection = connect();
    send(kAck, 0, 0, "unread");
    link.contexts.end(connection);
    link.run();
    ASSERT_TRUE(last().has(Segment::fin));
    // Nobody will read this, yet 6 + 4 = 10 bytes are acknowledged, so the peer can get on to its
    // FIN.
    send(kAck, 6, 1, "late");
    ASSERT_EQ(last().acknowledgment, kHisFirst + 10);
    send(kAck | Segment::fin, 10, 1);
    link.run(100);
  }
}

TEST_F(TcpTest, AHeldRecordIsNotHandedOutAgain) {
  Socket* held = link.stack.pool.sock_find_free();
  link.stack.tcp.tcp_listen(*held, 81);
  // Aborting ends the connection but does not free the record, which stays with its holder until
  // release().
  link.stack.sock_abort(*held);
  while (const Socket* other = link.stack.pool.sock_find_free()) ASSERT_NE(other, held);
  link.stack.pool.release(*held);
  // The loop has used up every other record, so the released one is the only one left to find.
  EXPECT_EQ(link.stack.pool.sock_find_free(), held);
}

TEST_F(TcpTest, ASilentPeerIsSentTheDataAgainAndThenReset) {
  const Connection connection = connect();
  packets.clear();
  link.contexts.NetWriteIp(connection, asBytes("hello"));
  link.run(119'000);
  EXPECT_GT(packets.size(), 5U);
  EXPECT_EQ(toText(last().data), "hello");
  // The reset falls between 119,000 and 120,200 on the link's clock.
  link.run(1200);
  EXPECT_TRUE(last().has(Segment::rst));
  EXPECT_FALSE(link.contexts.NetReadIp(connection, 1));
}

TEST_F(TcpTest, APeerThatFallsSilentMidwayIsResetOnceTheDataHasWaitedTooLong) {
  const Connection connection = connect();
  link.contexts.NetWriteIp(connection, asBytes("hello"));
  link.run(5000);
  // Acknowledges "he", so "llo" is sent again and the waiting time starts anew. Without that, the
  // reset would come before the clock reaches 124,000.
  send(kAck, 0, 2);
  link.run(119'000);
  EXPECT_FALSE(last().has(Segment::rst));
  EXPECT_EQ(toText(last().data), "llo");
  link.run(2000);
  EXPECT_TRUE(last().has(Segment::rst));
  EXPECT_FALSE(link.contexts.NetReadIp(connection, 1));
}

TEST_F(TcpTest, ADamagedResetLeavesTheConnectionAsItWas) {
  const Connection connection = connect();
  send(kAck, 0, 0, "kept");
  Bytes reset = Segment{hisPort, kPort, kHisFirst + 4, ourFirst, Segment::rst, window}.encode(
      {IpProtocol::tcp, kTerminal, kPhone});
  // Byte 16 belongs to the TCP checksum. Everything else, including the sequence number just after
  // "kept", would make this a valid reset.
  reset[16] ^= 0xFF;
  sendIp(IpProtocol::tcp, reset);
  EXPECT_EQ(socket().state, TcpState::established);
  EXPECT_EQ(read(connection), "kept");
}

TEST_F(TcpTest, ReadingOpensTheWindowAtOnce) {
  const Connection connection = connect();
  send(kAck, 0, 0, "abcdef");
  link.run(100);
  EXPECT_EQ(last().window, Socket::kBufferSize - 6);
  packets.clear();
  // The link is not run here, so the one packet must come from the read itself.
  EXPECT_EQ(read(connection), "abcdef");
  ASSERT_EQ(packets.size(), 1U);
  EXPECT_EQ(last().window, Socket::kBufferSize);
}

TEST_F(TcpTest, AClosedWindowIsProbed) {
  window = 0;
  link.contexts.NetWriteIp(connect(), asBytes("hello"));
  link.run(2000);
  // One byte is sent although the window is zero. Otherwise a lost window update could leave both
  // sides waiting.
  EXPECT_EQ(toText(last().data), "h");
}

TEST_F(TcpTest, StraySegmentsAreResetAtMostEveryTenthOfASecond) {
  connect();
  packets.clear();
  // The only context is taken, so a SYN from another port finds no listener.
  ++hisPort;
  send(Segment::syn, -1, 0);
  send(Segment::syn, -1, 0);
  ASSERT_EQ(packets.size(), 1U);
  EXPECT_EQ(last().flags, Segment::rst | kAck);
  EXPECT_EQ(last().acknowledgment, kHisFirst);
}

TEST_F(TcpTest, AnUnansweredOpenEndsWithItsReason) {
  Stack& stack = link.stack;
  // Waiting inside the stack moves the clock only through this callback. Without it the timeout
  // below would never come.
  stack.sock_yield(nullptr, [&] { link.clock += 10; });
  Socket& own = *stack.pool.sock_find_free();
  // The phone's own address is refused as a destination.
  EXPECT_FALSE(stack.tcp.tcp_open(own, 0, kPhone, 80));
  ASSERT_TRUE(stack.tcp.tcp_open(own, 0, kTerminal, 80));
  EXPECT_EQ(last().sourcePort, 1025);
  EXPECT_EQ(stack._ip_delay0(own, Stack::kLookOnce), Stack::kNotYet);
  EXPECT_EQ(stack._ip_delay0(own, 40), Stack::kGone);
  EXPECT_EQ(own.error, SocketError::connectionTimeout);

  ASSERT_TRUE(stack.tcp.tcp_open(own, 0, kTerminal, 80));
  Bytes unreachable = hex("0301 0000 00000000");
  // The error quotes our SYN, by which the stack finds the socket concerned. The first such error
  // leaves the attempt going and the second sets the reason.
  append(unreachable, packets.back());
  sendIcmp(unreachable);
  EXPECT_EQ(own.state, TcpState::synSent);
  sendIcmp(unreachable);
  EXPECT_EQ(static_cast<int>(own.error), 51);
}

TEST_F(TcpTest, IcmpAnswersOnlySoundPacketsFromSingleHosts) {
  sendIcmp(hex("0800 0000 0001 0002 AA"), 0x0A000003);
  sendIcmp(hex("0301 0000 00000000 4F00"));
  sendIp(IpProtocol::tcp, hex("0FA0 0050 00000000 00000000 F002 0000 0000 0000"));
  link.peer.send({sim::PppPeer::kIp, hex("4500 05DC 00000000 4001 611F 0A000001 0A000002 0800 F7FF 00000000")});
  link.run();
  EXPECT_THAT(packets, IsEmpty());

  sendIcmp(hex("0800 0000 0001 0002 AA"));
  // An unknown protocol is answered with code 2, quoting the IP header and eight bytes of payload.
  // As only two exist, the rest are zeros.
  sendIp(IpProtocol{47}, hex("0102"));
  EXPECT_THAT(packets, ElementsAre(hex("4500001D 00000000 FE01A8DD 0A000002 0A000001  0000 55FC 0001 0002 AA"),
                                   hex("45000038 00010000 FE01A8C1 0A000002 0A000001  0302 FBFB 00000000"
                                       "45000016 00000000 402F66B7 0A000001 0A000002 0102 000000000000")));
}

struct SmallMruTest : TcpTest {
  SmallMruTest() : TcpTest({.mru = 576}) {}
};

TEST_F(SmallMruTest, SegmentsFollowTheLinksMtu) {
  send(Segment::syn, -1, 0);
  // 576 less 20 bytes each for the IP and TCP headers.
  EXPECT_EQ(last().mss, 536);
  ourFirst = last().sequence + 1;
  send(kAck, 0, 0);
  // Twice 536, so the last packet is a full one too.
  link.contexts.NetWriteIp(link.contexts.connection(0).value(), Bytes(1072));
  EXPECT_EQ(packets.back().size(), 576U);
}

}  // namespace
}  // namespace tessaro::ikor::ppp
