// The PPP layers, stepped by hand against a scripted peer.
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

#include "sim/ikor/stepped_link.h"
#include "sim/kit/fixture.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/ikor/ppp/link_control.h"
#include "tessaro/ikor/ppp/utilities.h"

namespace tessaro::ikor::ppp {
namespace {

using sim::hex;
using sim::PppPeer;
using sim::SteppedLink;
using testing::ElementsAre;
using testing::HasSubstr;

/// What the phone says to one packet, in hexadecimal.
std::string answerTo(SteppedLink& link, std::uint16_t protocol, std::string_view packet) {
  // Clearing first makes front() the first packet caused by this one. Later packets stay in heard,
  // where callers may still look at them.
  link.peer.heard.clear();
  link.peer.send({protocol, hex(packet)});
  link.run();
  return link.peer.heard.empty() ? "" : toHexUpper(link.peer.heard.front().information);
}

std::string compact(std::string_view digits) { return replaceAll(digits, " ", ""); }

/// Agrees on LCP without options on the peer's side, after which the phone has sent its first IPCP request.
void openLcp(SteppedLink& link) {
  // An acknowledgment repeats the request's id and options, so changing the code byte from 1 to 2
  // is enough. The last packet heard must therefore still be the phone's LCP request.
  Bytes acknowledgment = link.peer.heard.back().information;
  acknowledgment[0] = 2;
  link.peer.send({PppPeer::kLcp, acknowledgment});
  answerTo(link, PppPeer::kLcp, "01 01 0004");
}

TEST(Framing, DamagedFramesVanishAndTheNextOneIsRead) {
  const PppPeer plain({.compresses = false}, {});
  const Bytes full = plain.frame({PppPeer::kIp, Bytes(1500, 0x7E)});
  // The stream starts inside a frame, as if the reader had come in late.
  Bytes stream(full.begin() + 1, full.end());
  for (const Bytes& piece :
       {hex("7E 7E 0102 7E"), plain.frame({PppPeer::kIp, Bytes(1501)}), plain.frame({PppPeer::kIp, {}}),
        Bytes(full.begin(), full.end() - 1), hex("7D"), full, PppPeer({}, {}).frame({PppPeer::kIp, {1}})}) {
    append(stream, piece);
  }
  Deframer deframer;
  std::vector<std::size_t> sizes;
  // next() moves rest forward past what it has read, so the loop ends when the stream holds no
  // further packet.
  for (ByteView rest = stream; const auto packet = deframer.next(rest);) sizes.push_back(packet->information.size());
  EXPECT_THAT(sizes, ElementsAre(1500, 1));
}

TEST(Framing, TheCheckSequenceAndTheEscapesFollowRfc1662) {
  Framer framer;
  framer.omitsAddressAndControl = true;
  framer.compressesProtocol = true;
  // The protocol number fits into one byte, so the framed bytes are the digits 1 to 9, whose check
  // sequence 0x906E goes out low byte first.
  EXPECT_EQ(toBytes(framer.frame({Protocol{'1'}, asBytes("23456789")}, false)), hex("313233343536373839 6E90 7E"));
  EXPECT_TRUE(startsWith(framer.frame({Protocol::ip, hex("7E 7D 1F 41")}, true), hex("7E 21 7D5E 7D5D 7D3F 41")));
  // Bit n of word w stands for character 32w + n, so the 2 in the third word is 0x41. A map that
  // also sets this bit in the fourth word is refused, and the later frame escapes 41 but no longer
  // 1F, while 7E stays escaped regardless.
  EXPECT_FALSE(framer.ppp_set_xaccm({0, 0, 2, 2}));
  EXPECT_TRUE(framer.ppp_set_xaccm({0, 0, 2}));
  EXPECT_TRUE(startsWith(framer.frame({Protocol::ip, hex("7E 1F 41")}, false), hex("21 7D5E 1F 7D61")));
}

TEST(Lcp, EachOptionGetsItsAnswer) {
  // Code 2 accepts, 3 suggests another value and 4 rejects. A unit of 0x40 is raised to 0x80, and
  // CHAP is answered with PAP. When something must be rejected, the answer lists only that and
  // holds back suggestions. A packet shorter than its length field, or an echo before the link is
  // open, gets nothing, and an unknown code is returned whole in a code 7 packet.
  const std::pair<const char*, const char*> cases[] = {
      {"01 07 0008 0104 0040", "03 07 0008 0104 0080"},
      {"01 07 000A 0104 2328 0702", "02 07 000A 0104 2328 0702"},
      {"01 07 0009 0305 C22305", "03 07 0008 0304 C023"},
      {"01 07 000D 0305 C22305 0304 C023", "04 07 0008 0304 C023"},
      {"01 07 000E 0104 0040 0303C0 0703 00", "04 07 000A 0303C0 0703 00"},
      {"01 07 000A 0702 0509 0000", "04 07 0008 0509 0000"},
      {"01 07 0010 0702", ""},
      {"09 07 0008 00000000", ""},
      {"20 07 0005 AA", "07 02 0009 20070005AA"}};
  for (const auto& [request, answer] : cases) {
    // Each case gets a new link, since ids and the count of suggestions carry over between
    // packets.
    SteppedLink link({.negotiates = false});
    EXPECT_EQ(answerTo(link, PppPeer::kLcp, request), compact(answer)) << request;
  }
}

TEST(Lcp, ASixthNakBecomesARejectAndALoopedLineIsClosed) {
  SteppedLink stubborn({.negotiates = false});
  for (int round = 0; round < 6; ++round) {
    // Five suggestions for the same unsuitable value are the limit; the sixth answer rejects the
    // option so that the exchange can end.
    EXPECT_EQ(answerTo(stubborn, PppPeer::kLcp, "01 07 0008 0104 0040").substr(0, 2), round < 5 ? "03" : "04");
  }

  SteppedLink looped({.negotiates = false});
  // Returning a packet makes the phone send more, so heard grows during the loop, which is why it
  // goes by index. The bound of 100 stops it if the loop is never noticed.
  for (std::size_t i = 0; i < looped.peer.heard.size() && i < 100; ++i) {
    looped.peer.send(looped.peer.heard[i]);
    looped.run();
  }
  EXPECT_THAT(looped.trace, HasSubstr("Serial line is looped back.\n"));
  EXPECT_EQ(looped.stack.phase(), Phase::dead);
}

TEST(Lcp, OnlyAnswersThatFitTheRequestChangeIt) {
  SteppedLink link({.negotiates = false});
  // Skips the four-byte header and the four-byte first option, 16 digits, and takes the whole
  // six-byte magic number option.
  const std::string magic = toHexUpper(link.peer.heard[0].information).substr(16, 12);
  // In turn: a wrong id, options out of order, an option named twice, and a rejected value the
  // phone had not asked for. All are ignored, so the request with id 1 is still waiting
  // afterwards.
  for (const char* bad : {"04 02 0006 0702", "04 01 0008 0802 0702", "03 01 0008 0702 0702", "04 01 0008 0104 0100"}) {
    EXPECT_EQ(answerTo(link, PppPeer::kLcp, bad), "") << bad;
  }
  // The suggested size 0x0240 is adopted, and option 7, which has no value to change, is dropped.
  // The new request has id 2, which the next answer must carry.
  EXPECT_EQ(answerTo(link, PppPeer::kLcp, "03 01 000A 0104 0240 0702"),
            compact("01 02 0010 0104 0240" + magic + "0802"));
  EXPECT_EQ(answerTo(link, PppPeer::kLcp, "04 02 000C" + magic + "0802"), compact("01 03 0008 0104 0240"));
}

TEST(Lcp, ASilentPeerIsAskedTenTimesAcrossTheClocksWrap) {
  SteppedLink link({.negotiates = false});
  // Ten requests about three seconds apart use up 30 seconds, so the link is still waiting here
  // and dead 200 milliseconds later.
  link.run(30'000);
  EXPECT_EQ(link.stack.ppp_run(true), LinkEvent::none);
  link.run(200);
  EXPECT_EQ(link.stack.ppp_run(true), LinkEvent::dead);
  EXPECT_EQ(link.peer.heard.size(), 10U);
}

TEST(Lcp, AnOpenLinkEchoesRejectsUnknownProtocolsAndCanWatchThePeer) {
  SteppedLink link({}, {.lcp_echo_interval = 5, .lcp_echo_fails = 2});
  // Starts four digits further in than the whole option, past its type and length, to get the bare
  // magic number.
  const std::string magic = toHexUpper(link.peer.heard[0].information).substr(20, 8);
  link.run();
  // The reply keeps id, length and trailing data but carries the phone's own magic number.
  EXPECT_EQ(answerTo(link, PppPeer::kLcp, "09 05 0009 12345678 AA"), "0A050009" + magic + "AA");
  // C0 begins the protocol number C021, so the address and control bytes have been left out on the
  // open link.
  EXPECT_EQ(link.peer.frames.back().front(), 0xC0);
  EXPECT_EQ(answerTo(link, PppPeer::kLcp, "09 05 0007 123456"), "");
  // The reject has its four-byte header, the two-byte protocol number and the four-byte packet,
  // hence length 10.
  EXPECT_EQ(answerTo(link, 0x80FD, "01010004"), compact("08 02 000A 80FD 01010004"));

  link.run(6000);
  // This answer resets the count of missed echoes. Requests at about 10 and 15 seconds then go
  // unanswered, and the link gives up at about 20, between the checks at 19 and 21.
  answerTo(link, PppPeer::kLcp, "0A 01 0008 12345678");
  link.run(13'000);
  EXPECT_EQ(link.stack.phase(), Phase::network);
  link.run(2000);
  EXPECT_THAT(link.trace, HasSubstr("Excessive lack of response to LCP echo frames."));
  // On the way down the phone goes back to full headers, which begin with FF.
  EXPECT_EQ(link.peer.frames.back().front(), 0xFF);
}

TEST(Link, ComesUpOnceWithTheConfiguredPasswordAndStaysSilentAfterARefusal) {
  SteppedLink link({.user = "till", .password = "s3"}, {.user = "till", .password = "s3", .requestsNameServers = true});
  link.run();
  EXPECT_EQ(link.stack.ppp_run(true), LinkEvent::cameUp);
  // An event is handed out once, so a caller that polls does not see the link come up twice.
  EXPECT_EQ(link.stack.ppp_run(true), LinkEvent::none);
  EXPECT_EQ(ppp_inet_ntoa(link.stack.addresses.def_nameserver), "10.0.0.53");
  // A stack that is already in use refuses to be set up again.
  EXPECT_FALSE(link.stack.ppp_init({}));

  SteppedLink refused({.password = "other"});
  refused.run();
  refused.peer.heard.clear();
  // A full minute shows that no timer repeats the refused login; the phone neither tries again nor
  // hangs up.
  refused.run(60'000);
  EXPECT_EQ(refused.stack.phase(), Phase::authenticate);
  EXPECT_THAT(refused.peer.heard, ElementsAre());
}

TEST(Ipcp, EachOptionGetsItsAnswer) {
  const std::pair<const char*, const char*> cases[] = {
      {"01 07 000A 0306 0A000001", "02 07 000A 0306 0A000001"},
      {"01 07 000A 0306 00000000", "04 07 000A 0306 00000000"},
      {"01 07 000E 010A 0A000001 0A000002", "02 07 000E 010A 0A000001 0A000002"},
      {"01 07 0004", "03 07 000A 0306 00000000"},
      {"01 07 0016 0206 002D0F01 8106 00000000 8306 00000000", "04 07 0016 0206 002D0F01 8106 00000000 8306 00000000"},
      {"04 01 000A 0306 00000000", "01 02 000E 010A 00000000 00000000"}};
  for (const auto& [request, answer] : cases) {
    SteppedLink link({.negotiates = false});
    openLcp(link);
    EXPECT_EQ(answerTo(link, PppPeer::kIpcp, request), compact(answer)) << request;
  }
}

TEST(Ipcp, APeerWithALoopbackAddressGetsNoNetwork) {
  SteppedLink link({.negotiates = false});
  openLcp(link);
  answerTo(link, PppPeer::kIpcp, "03 01 000A 0306 0A000002");
  answerTo(link, PppPeer::kIpcp, "02 02 000A 0306 0A000002");
  answerTo(link, PppPeer::kIpcp, "01 01 000A 0306 7F000001");
  // The phone ends IPCP with a terminate request. Its id is 3, as its two configure requests used
  // 1 and 2.
  EXPECT_EQ(link.peer.heard.back().information, hex("05 03 0004"));
  link.run(10'000);
  EXPECT_EQ(link.stack.ppp_run(true), LinkEvent::none);
}

TEST(Pap, ATerminalThatNeverAnswersIsAskedTenTimesWithNewIdsAndThenNotAgain) {
  SteppedLink link({.negotiates = false});
  Bytes acknowledgment = link.peer.heard.back().information;
  acknowledgment[0] = 2;
  link.peer.send({PppPeer::kLcp, acknowledgment});
  link.peer.heard.clear();
  // The peer demands PAP here, which openLcp() does not do, so the phone starts to log in as soon
  // as LCP is open.
  answerTo(link, PppPeer::kLcp, "01 01 0008 0304 C023");
  link.run(60'000);
  std::vector<std::string> requests;
  for (const sim::PppPacket& packet : link.peer.heard) {
    // Other packets, such as the LCP acknowledgment, are passed over. The first eight digits hold
    // code, id and length, which is enough to tell the requests apart.
    if (packet.protocol == PppPeer::kPap) requests.push_back(toHexUpper(packet.information).substr(0, 8));
  }
  EXPECT_THAT(requests, ElementsAre("01010018", "01020018", "01030018", "01040018", "01050018", "01060018", "01070018",
                                    "01080018", "01090018", "010A0018"));

  // An acceptance for the last id comes after the phone has given up, and must not move the link
  // on.
  answerTo(link, PppPeer::kPap, "02 0A 0005 00");
  EXPECT_EQ(link.stack.phase(), Phase::authenticate);
}

TEST(Pap, TheServerHalfAdmitsOnlyTheConfiguredCredentials) {
  struct Outcome : Pap::Listener {
    void auth_withpeer_success() override {}
    void auth_peer_success() override { text += "admitted"; }
    void auth_peer_fail() override { text += "failed"; }
    std::string text;
  };
  struct Case {
    const char *password, *request, *outcome, *message;
  };
  // Each request holds a name and a password, each behind its length byte. The last one claims two
  // password bytes but has one, so it gets no answer.
  for (const Case& row :
       {Case{"b", "01 09 0008 0161 0162", "admitted", "Login ok"},
        Case{"b", "01 09 0008 0161 0163", "failed", "Login incorrect"},
        Case{"", "01 09 0007 0161 00", "failed", "Login incorrect"}, Case{"b", "01 09 0008 0161 0262", "failed", ""}}) {
    SteppedLink host({.negotiates = false});
    Device device(host, host.stack.addresses);
    Callouts callouts(host);
    const LinkSettings settings{.user = "a", .password = row.password};
    Outcome outcome;
    Pap pap(device, callouts, settings, outcome);
    // Asked for while the layer below is still down, so the wait for a login begins with
    // upap_lowerup().
    pap.upap_authpeer();
    pap.upap_lowerup();
    pap.upap_input(hex(row.request));
    // Passes the 30 seconds a peer has to log in. That fails the unanswered case, while the others
    // must not gain a second outcome.
    host.clock += 30'001;
    callouts.runDue();
    EXPECT_EQ(outcome.text, row.outcome);
    const sim::PppPacket& last = host.peer.heard.back();
    // The message starts after code, id, two length bytes and its own length byte.
    EXPECT_EQ(last.protocol == PppPeer::kPap ? toText(last.information).substr(5) : "", row.message);
  }
}

TEST(StackServices, SumsAddressesAndTexts) {
  // The words add up to 0x2DDF0, and folding the carry back in gives 0xDDF2, which is not
  // inverted. An odd last byte counts as the high half of a word, so F2 adds 0xF200.
  EXPECT_EQ(inchksum(hex("0001 F203 F4F5 F6F7")), 0xDDF2);
  EXPECT_EQ(inchksum(hex("0001 F2")), 0xF201);
  // Brackets are skipped, a space separates like a dot, and each part keeps its low eight bits:
  // 356 - 256 = 100, which is 0x64.
  EXPECT_EQ(aton("[192.168.0 356]"), 0xC0A80064U);
  EXPECT_EQ(aton("1.2.3"), 0U);
  EXPECT_EQ(ppp_inet_addr("1.2.3.4x"), 0U);
  // The third bytes 0 and 3 differ in their two lowest bits, so 22 leading bits are common.
  EXPECT_EQ(GetMask(aton("192.168.0.1"), aton("192.168.3.1")), 0xFFFFFC00U);

  std::string text = "x";
  // The result is appended, so the "x" already there stays.
  DecodeAuth("YW/JjYQBi----YQ==", text);
  EXPECT_EQ(text,
            "xabca\xFF\xFF\xFF"
            "a");
}

/// A terminal whose session is closed, and which keeps what the link logs.
class ClosedTerminal final : public Terminal {
 public:
  explicit ClosedTerminal(std::vector<std::string>& lines) : lines_(lines) {}
  bool ICPPP_write(ByteView /*bytes*/) override { return false; }
  std::optional<Bytes> ICPPP_read(std::size_t /*capacity*/) override { return std::nullopt; }
  void ICPPP_close() override {}
  void ICPPP_didOpen(const LinkAddresses& /*addresses*/) override {}
  void ICPPP_didClose() override {}
  void ICPPP_Log(const std::string& text) override { lines_.push_back(text); }
  void logSerialData(ByteView /*bytes*/, bool /*incomming*/) override {}

 private:
  // Only refers to the caller's list, which must outlive the terminal; the test therefore declares
  // lines before control.
  std::vector<std::string>& lines_;
};

TEST(LinkControl, AThreadThatCannotStartIsOnlyLogged) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
#endif
  std::vector<std::string> lines;
  const auto control = std::make_shared<LinkControl>(std::make_unique<ClosedTerminal>(lines));

  // Too little address space for another thread's stack, which is what a process out of threads sees.
  std::size_t pages = 0;
  // The first number in statm is the whole address space in pages, which is the quantity RLIMIT_AS
  // limits.
  std::ifstream("/proc/self/statm") >> pages;
  rlimit limits{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &limits), 0);
  const rlimit previous = limits;
  // Leaves 2 MiB for small allocations, less than the usual 8 MiB thread stack.
  limits.rlim_cur = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + (2U << 20U);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limits), 0);
  EXPECT_NO_THROW(control->start_plksock());
  // The limit goes back up before anything is checked, since the matchers and their messages need
  // memory too.
  ASSERT_EQ(setrlimit(RLIMIT_AS, &previous), 0);

  // 11 is EAGAIN on Linux, the error for a thread that cannot be created.
  EXPECT_THAT(lines, ElementsAre(HasSubstr("CreateThread 11 errno")));
  // Has to return at once although no thread ever ran to report its end.
  control->waitUntilEnded();
  EXPECT_FALSE(control->is_ppp_connected());
}

}  // namespace
}  // namespace tessaro::ikor::ppp
