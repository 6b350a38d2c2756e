/*
 * Negotiates the link options, applies them to the device and watches the open link with echoes.
 * got_ holds what we ask for and shrinks or changes with the peer's answers, while his_ is rebuilt
 * from his latest request by judge. up applies his_ before it tells the listener, and down puts
 * the device back to default framing, so that the next negotiation can be read by both sides.
 * Codes beyond the common ones arrive through takeExtension.
 */
#include "tessaro/ikor/ppp/lcp.h"

#include <fmt/format.h>

#include <utility>

namespace tessaro::ikor::ppp {
namespace {

constexpr std::uint8_t kMru = 1;
constexpr std::uint8_t kCharacterMap = 2;
constexpr std::uint8_t kAuthentication = 3;
constexpr std::uint8_t kQuality = 4;
constexpr std::uint8_t kMagic = 5;
constexpr std::uint8_t kProtocolCompression = 7;
constexpr std::uint8_t kAddressCompression = 8;

constexpr auto kPap = static_cast<std::uint16_t>(Protocol::pap);
constexpr std::uint16_t kChap = 0xC223;
constexpr std::size_t kSmallestMru = 128;
// Counts successive Naks of the magic number; a Nak without one starts the count again.
constexpr int kMagicNaksOfALoop = 5;

// Authentication is left out because its length depends on the protocol: judgeAuthentication
// itself checks for 2 bytes with PAP and 3 with CHAP.
constexpr std::array<OptionSize, 5> kSizes{
    {{kMru, 2}, {kCharacterMap, 4}, {kMagic, 4}, {kProtocolCompression, 0}, {kAddressCompression, 0}}};

std::string_view nameOf(Verdict::Kind kind) {
  constexpr std::array<std::string_view, 3> kNames{"ACK", "NAK", "REJ"};
  // Indexes by the enum's value, so the names must stay in the order of Verdict::Kind.
  return kNames[static_cast<std::size_t>(kind)];
}

std::string describe(const Option& option) {
  switch (option.type) {
    case kMru:
      return fmt::format("MRU {}", option.number());
    case kCharacterMap:
      return fmt::format("ASYNCMAP {:x}", option.number());
    case kAuthentication:
      return fmt::format("AUTHTYPE {:x}", option.number());
    case kQuality:
      return fmt::format("QUALITY {:x}", option.number());
    case kMagic:
      return fmt::format("MAGICNUMBER {:x}", option.number());
    case kProtocolCompression:
      return "PCOMPRESSION";
    case kAddressCompression:
      return "ACCOMPRESSION";
    default:
      return fmt::format("unknown option {}", option.type);
  }
}

}  // namespace

Lcp::Lcp(Device& device, Callouts& callouts, Host& host, RandomSource& random, const LinkSettings& settings,
         Listener& listener)
    : Negotiation(Protocol::lcp, kSizes, device, callouts),
      host_(host),
      random_(random),
      settings_(settings),
      listener_(listener) {}

void Lcp::lcp_lowerup() {
  // The defaults must be in force before negotiation starts, since no options are agreed yet.
  resetDevice();
  fsm_lowerup();
}

void Lcp::lcp_protrej() {
  host_.trace("Received Protocol-Reject for LCP!");
  fsm_protreject();
}

void Lcp::lcp_sprotrej(const Packet& packet) {
  fsm_sdata(Code::protocolReject, nextId(),
            ByteWriter{}.u16be(static_cast<std::uint16_t>(packet.protocol)).bytes(packet.information).view());
}

void Lcp::resetOptions() {
  // A new magic number for every negotiation keeps an old one from being mistaken for a loop.
  got_ = {.mru = kDefaultMru, .magic = random_.magic(), .protocolCompression = true, .addressCompression = true};
  magicNaks_ = 0;
}

Options Lcp::request() const {
  Options options;
  if (got_.mru) options.push_back(Option::of(kMru, *got_.mru, 2));
  if (got_.magic) options.push_back(Option::of(kMagic, *got_.magic, 4));
  if (got_.protocolCompression) options.push_back({kProtocolCompression});
  if (got_.addressCompression) options.push_back({kAddressCompression});
  return options;
}

void Lcp::takeNak(const Options& asked, const Options& /*unasked*/) {
  // Cleared first and restored only if this Nak names the magic number. Four such Naks followed by
  // one for the MRU alone bring the count to 0; a fifth in a row closes the link.
  const int earlierMagicNaks = std::exchange(magicNaks_, 0);
  for (const Option& option : asked) {
    if (option.type == kMru) {
      // A larger proposal is ignored, so the next request repeats the old MRU.
      if (option.number() <= kDefaultMru) got_.mru = option.number();
    } else if (option.type == kMagic) {
      got_.magic = random_.magic();
      magicNaks_ = earlierMagicNaks + 1;
    } else {
      // There is no other value to try for the compression options, so a Nak drops them just as a
      // Reject does.
      takeReject(option);
    }
  }
  if (magicNaks_ < kMagicNaksOfALoop) return;
  host_.trace("Serial line is looped back.");
  fsm_close();
}

void Lcp::takeReject(const Option& option) {
  // An empty optional or a false flag keeps the option out of the next request. Without a magic
  // number, echoes carry 0 in its place.
  if (option.type == kMru) got_.mru.reset();
  if (option.type == kMagic) got_.magic.reset();
  if (option.type == kProtocolCompression) got_.protocolCompression = false;
  if (option.type == kAddressCompression) got_.addressCompression = false;
}

void Lcp::traceBadAnswer(Code code, std::size_t length, std::size_t offset) {
  if (code == Code::configureAck) return host_.trace("lcp_acki: received bad Ack! (len={})", length);
  if (code == Code::configureNak) return host_.trace("lcp_nakci: received bad Nak!");
  host_.trace("lcp_rejci: received bad Reject!");
  host_.trace("lcp_rejci: plen {} len {} off {}", length, length - offset, offset);
}

Verdict Lcp::judge(const Option& option) {
  const auto number = static_cast<std::uint32_t>(option.number());
  switch (option.type) {
    case kMru:
      // A request for 100 is answered with a Nak that proposes 128, and his_.mru stays unset until
      // he asks again.
      if (number < kSmallestMru) return Verdict::nak(Option::of(kMru, kSmallestMru, 2));
      his_.mru = number;
      return Verdict::ack();
    case kCharacterMap:
      his_.controlCharacters = number;
      return Verdict::ack();
    case kAuthentication:
      return judgeAuthentication(option);
    case kMagic:
      // Two ends rarely pick the same number, so an equal one suggests that we are reading our own
      // request. If our magic number was rejected, got_.magic is empty and any number is
      // acknowledged.
      if (number != got_.magic) return Verdict::ack();
      return {Verdict::Kind::nak, Option::of(kMagic, random_.magic(), 4), true};
    case kProtocolCompression:
      his_.protocolCompression = true;
      return Verdict::ack();
    case kAddressCompression:
      his_.addressCompression = true;
      return Verdict::ack();
    default:
      return Verdict::reject();
  }
}

// Accepts PAP alone. CHAP of the right length, or a protocol not known here, gets a Nak that
// proposes PAP. The flags in his_ make a request that names both PAP and CHAP lose the second one
// to a Reject.
Verdict Lcp::judgeAuthentication(const Option& option) {
  const auto refuse = [this](std::string_view reason) {
    host_.trace("{}", reason);
    return Verdict::reject();
  };
  const auto protocol = ByteReader(option.value).u16be();
  if (!protocol) return refuse("cilen is too short!");
  if (protocol == kPap) {
    if (his_.chap || option.value.size() != 2) return refuse("lcp_reqci: rcvd AUTHTYPE PAP, rejecting...");
    his_.pap = true;
    return Verdict::ack();
  }
  if (protocol == kChap) {
    if (his_.pap || option.value.size() != 3) return refuse("lcp_reqci: rcvd AUTHTYPE CHAP, rejecting...");
    his_.chap = true;
  }
  return Verdict::nak(Option::of(kAuthentication, kPap, 2));
}

void Lcp::traceVerdict(const Option& option, Verdict::Kind kind) {
  host_.trace("lcp_reqci: rcvd {} ({})", describe(option), nameOf(kind));
}

void Lcp::traceAnswer(Verdict::Kind kind, bool wasMalformed) {
  if (wasMalformed) host_.trace("lcp_reqci: bad CI length!");
  host_.trace("lcp_reqci: returninggg CONF{}.", nameOf(kind));
}

void Lcp::up() {
  // Applied before link_established, because that starts the protocols above, whose frames must
  // already use the agreed form. What he did not mention falls back to the default MRU and to
  // escaping every control character.
  device_.ppp_send_config(his_.mru.value_or(kDefaultMru), his_.controlCharacters.value_or(kEveryControlCharacter),
                          his_.protocolCompression, his_.addressCompression);
  echoesPending_ = 0;
  echoId_ = 0;
  // The first echo goes out at once; an interval of 0 turns echoes off.
  if (settings_.lcp_echo_interval != 0) LcpEchoCheck();
  listener_.link_established(his_.pap);
}

void Lcp::down() {
  // The address of echoId_ serves as the timer's key, so it must be the one that LcpEchoCheck
  // passes to timeout.
  callouts_.untimeout(&echoId_);
  resetDevice();
  listener_.link_down();
}

void Lcp::resetDevice() {
  device_.sifdown();
  device_.ppp_send_config(kDefaultMru, kEveryControlCharacter, false, false);
  device_.ppp_recv_config(kDefaultMru, 0);
}

bool Lcp::takeExtension(const ControlPacket& packet) {
  const auto code = static_cast<Code>(packet.code);
  if (code == Code::protocolReject) lcp_rprotrej(packet.data);
  if (code == Code::echoRequest) receiveEchoRequest(packet);
  if (code == Code::echoReply) receiveEchoReply(packet.data);
  // True marks the code as handled, even if the message was too short or came in the wrong state.
  // A Discard-Request is thereby consumed without any action.
  return code >= Code::protocolReject && code <= Code::discardRequest;
}

void Lcp::lcp_rprotrej(ByteView data) {
  host_.trace("lcp_rprotrej.");
  const auto protocol = ByteReader(data).u16be();
  if (!protocol) return host_.trace("lcp_rprotrej: Rcvd short Protocol-Reject packet!");
  host_.trace("lcp_rprotrej: Rcvd Protocol-Reject packet for {:x}!", *protocol);
  // The message is passed on only while LCP is open; in other states it is traced and dropped.
  if (state() != State::opened) {
    return host_.trace("Protocol-Reject discarded: LCP in state {}", static_cast<int>(state()));
  }
  listener_.demuxprotrej(static_cast<Protocol>(*protocol));
}

void Lcp::receiveEchoRequest(const ControlPacket& packet) {
  ByteReader data(packet.data);
  // Reading the magic number also moves the reader past it, so rest() below holds just the data to
  // send back.
  if (state() != State::opened || !data.u32be()) return;
  host_.trace("lcp: Echo-Request, Rcvd id {}", packet.id);
  // The reply keeps the request's id and data but carries our own magic number.
  fsm_sdata(Code::echoReply, packet.id, ByteWriter{}.u32be(got_.magic.value_or(0)).bytes(data.rest()).view());
}

void Lcp::receiveEchoReply(ByteView data) {
  const auto magic = ByteReader(data).u32be();
  if (!magic) return host_.trace("lcp: received short Echo-Reply, length {}", data.size());
  if (magic == got_.magic) return host_.trace("appear to have received our own echo-reply!");
  // One reply from the peer clears the whole count; its id is not compared.
  echoesPending_ = 0;
}

// Runs only while the link is open: `down` cancels the timer.
void Lcp::LcpEchoCheck() {
  // echoesPending_ counts echoes sent since the last reply. With a limit of 3, echoes go out at 0,
  // 1 and 2 intervals, and the check at 3 intervals closes the link if none was answered. A limit
  // of 0 never closes it.
  if (settings_.lcp_echo_fails != 0 && echoesPending_ >= settings_.lcp_echo_fails) {
    host_.trace("Excessive lack of response to LCP echo frames.");
    return fsm_close();
  }
  ++echoesPending_;
  fsm_sdata(Code::echoRequest, echoId_++, ByteWriter{}.u32be(got_.magic.value_or(0)).view());
  // Each run arms the next one, so returning early above also ends the series.
  callouts_.timeout(&echoId_, settings_.lcp_echo_interval, [this] { LcpEchoCheck(); });
}

}  // namespace tessaro::ikor::ppp
