// The IP Control Protocol (RFC 1332, RFC 1877): the two addresses and the name server.
#pragma once

#include "tessaro/ikor/ppp/negotiation.h"

namespace tessaro::ikor::ppp {

class Ipcp final : public Negotiation {
 public:
  /// An address that is 0 here is the peer's to choose.
  struct Wanted {
    Address ours = 0;
    Address his = 0;
    Address primaryDns = 0;
    bool asksForDns = false;
  };

  Ipcp(Device& device, Callouts& callouts, const Wanted& wanted);

 private:
  enum class AddressOption { none, single, pair };
  struct Request {
    AddressOption addressOption = AddressOption::single;
    Address ours = 0;
    Address his = 0;
    std::optional<Address> primaryDns;
    std::optional<Address> secondaryDns;
  };

  void resetOptions() override;
  Options request() const override;
  void takeNak(const Options& asked, const Options& unasked) override;
  void takeReject(const Option& option) override;
  void adoptOurs(Address proposed);

  void beginJudging() override { hisAddress_.reset(); }
  Verdict judge(const Option& option) override;
  Verdict judgeAddresses(std::uint8_t type, Address his, std::optional<Address> ours);
  std::optional<Option> takeMissingOption() override;

  void up() override;
  void down() override { device_.sifdown(); }

  const Wanted wanted_;
  Request got_;
  bool asksForHisAddress_ = false;
  /// As the peer's latest request gave it.
  std::optional<Address> hisAddress_;
};

}  // namespace tessaro::ikor::ppp
