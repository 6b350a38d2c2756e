/*
 * Negotiates the two IP addresses and the name servers, then configures the interface with them.
 * resetOptions fills got_ from wanted_, the peer's Naks and Rejects change got_, and request
 * builds the options from whatever it holds by then. The peer's own requests pass through judge,
 * which settles hisAddress_, and takeMissingOption may ask for an address he left out. An address
 * of 0 means unknown throughout, and up closes the negotiation if either one is still 0.
 */
#include "tessaro/ikor/ppp/ipcp.h"

namespace tessaro::ikor::ppp {
namespace {

/// The old form: the sender's address, then the receiver's.
constexpr std::uint8_t kAddresses = 1;
constexpr std::uint8_t kAddress = 3;
constexpr std::uint8_t kPrimaryDns = 129;
constexpr std::uint8_t kSecondaryDns = 131;

constexpr std::array<OptionSize, 4> kSizes{{{kAddresses, 8}, {kAddress, 4}, {kPrimaryDns, 4}, {kSecondaryDns, 4}}};
constexpr Address kLinkMask = 0xFFFFFFFC;

// A value shorter than four bytes reads as 0, which the callers treat as no address.
Address firstAddress(const Option& option) { return ByteReader(option.value).u32be().value_or(0); }

Address lastAddress(const Option& option) { return static_cast<Address>(option.number()); }

Option addressPair(Address sender, Address receiver) {
  return {kAddresses, ByteWriter{}.u32be(sender).u32be(receiver).take()};
}

}  // namespace

Ipcp::Ipcp(Device& device, Callouts& callouts, const Wanted& wanted)
    : Negotiation(Protocol::ipcp, kSizes, device, callouts), wanted_(wanted) {}

void Ipcp::resetOptions() {
  asksForHisAddress_ = true;
  got_ = {.ours = wanted_.ours, .his = wanted_.his};
  if (!wanted_.asksForDns) return;
  got_.primaryDns = wanted_.primaryDns;
  // A present 0 is still sent, so that the peer can fill it in with a Nak; an empty optional
  // leaves the option out.
  got_.secondaryDns = 0;
}

Options Ipcp::request() const {
  Options options;
  if (got_.addressOption == AddressOption::single) options.push_back(Option::of(kAddress, got_.ours, 4));
  if (got_.addressOption == AddressOption::pair) options.push_back(addressPair(got_.ours, got_.his));
  if (got_.primaryDns) options.push_back(Option::of(kPrimaryDns, *got_.primaryDns, 4));
  if (got_.secondaryDns) options.push_back(Option::of(kSecondaryDns, *got_.secondaryDns, 4));
  return options;
}

void Ipcp::takeNak(const Options& asked, const Options& unasked) {
  for (const Option& option : asked) {
    if (option.type == kAddress || option.type == kAddresses) adoptOurs(firstAddress(option));
    if (option.type == kAddresses && wanted_.his == 0 && lastAddress(option) != 0) got_.his = lastAddress(option);
    if (option.type == kPrimaryDns) got_.primaryDns = firstAddress(option);
    if (option.type == kSecondaryDns) got_.secondaryDns = firstAddress(option);
  }
  for (const Option& option : unasked) {
    if (option.type != kAddress) continue;
    got_.addressOption = AddressOption::single;
    adoptOurs(firstAddress(option));
  }
}

void Ipcp::takeReject(const Option& option) {
  // Falls back one step at a time: the single address, then the old pair, then no address option.
  // The values in got_ survive, so up can still use them.
  if (option.type == kAddress) got_.addressOption = AddressOption::pair;
  if (option.type == kAddresses) got_.addressOption = AddressOption::none;
  if (option.type == kPrimaryDns) got_.primaryDns.reset();
  if (option.type == kSecondaryDns) got_.secondaryDns.reset();
}

void Ipcp::adoptOurs(Address proposed) {
  // A configured address wins over the peer's proposal, and a proposed 0 never erases one learned
  // earlier.
  if (wanted_.ours == 0 && proposed != 0) got_.ours = proposed;
}

// The phone has no secondary name server to give, and does not compress headers.
Verdict Ipcp::judge(const Option& option) {
  if (option.type == kAddress) return judgeAddresses(kAddress, firstAddress(option), std::nullopt);
  if (option.type == kAddresses) return judgeAddresses(kAddresses, firstAddress(option), lastAddress(option));
  if (option.type != kPrimaryDns || wanted_.primaryDns == 0) return Verdict::reject();
  if (firstAddress(option) == wanted_.primaryDns) return Verdict::ack();
  return Verdict::nak(Option::of(kPrimaryDns, wanted_.primaryDns, 4));
}

Verdict Ipcp::judgeAddresses(std::uint8_t type, Address his, std::optional<Address> ours) {
  if (his == 0 && wanted_.his == 0) {
    // Neither side knows his address, so asking again is pointless.
    asksForHisAddress_ = false;
    return Verdict::reject();
  }
  hisAddress_ = wanted_.his != 0 ? wanted_.his : his;
  // Must precede the comparison: an address of ours adopted from his pair then matches got_.ours
  // and can be acknowledged.
  if (ours) adoptOurs(*ours);
  if (his == hisAddress_ && ours.value_or(got_.ours) == got_.ours) return Verdict::ack();
  return Verdict::nak(type == kAddress ? Option::of(kAddress, *hisAddress_, 4) : addressPair(*hisAddress_, got_.ours));
}

std::optional<Option> Ipcp::takeMissingOption() {
  if (hisAddress_ || !asksForHisAddress_) return std::nullopt;
  // Asks once per negotiation, so a peer who keeps leaving his address out is not asked without
  // end.
  asksForHisAddress_ = false;
  return Option::of(kAddress, wanted_.his, 4);
}

void Ipcp::up() {
  const Address his = hisAddress_.value_or(wanted_.his);
  if (his == 0 || got_.ours == 0 || !auth_ip_addr(his)) return fsm_close();
  device_.sifaddr(got_.ours, his, kLinkMask);
  device_.sifdns(got_.primaryDns.value_or(wanted_.primaryDns));
  device_.sifup();
}

}  // namespace tessaro::ikor::ppp
