// The Link Control Protocol: frame sizes, escaping, compression, the demand for PAP, and echoes.
#pragma once

#include "tessaro/ikor/ppp/negotiation.h"
#include "tessaro/ikor/ppp/settings.h"

namespace tessaro::ikor::ppp {

class Lcp final : public Negotiation {
 public:
  /// The protocols that run on top of LCP.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void link_established(bool peerWantsPap) = 0;
    virtual void link_down() = 0;
    virtual void link_terminated() = 0;
    virtual void demuxprotrej(Protocol protocol) = 0;
  };

  Lcp(Device& device, Callouts& callouts, Host& host, RandomSource& random, const LinkSettings& settings,
      Listener& listener);

  void lcp_lowerup();
  void lcp_protrej();
  /// Tells the peer that we do not know the packet's protocol.
  void lcp_sprotrej(const Packet& packet);

 private:
  /// What one side asks for. The phone never asks for a character map or for authentication.
  struct Wishes {
    std::optional<std::size_t> mru;
    std::optional<std::uint32_t> controlCharacters;
    std::optional<std::uint32_t> magic;
    bool pap = false;
    bool chap = false;
    bool protocolCompression = false;
    bool addressCompression = false;
  };

  void resetOptions() override;
  Options request() const override;
  void takeNak(const Options& asked, const Options& unasked) override;
  void takeReject(const Option& option) override;
  void traceBadAnswer(Code code, std::size_t length, std::size_t offset) override;

  void beginJudging() override { his_ = {}; }
  Verdict judge(const Option& option) override;
  Verdict judgeAuthentication(const Option& option);
  void traceVerdict(const Option& option, Verdict::Kind kind) override;
  void traceAnswer(Verdict::Kind kind, bool wasMalformed) override;

  void up() override;
  void down() override;
  void finished() override { listener_.link_terminated(); }
  void resetDevice();

  bool takeExtension(const ControlPacket& packet) override;
  void lcp_rprotrej(ByteView data);
  void receiveEchoRequest(const ControlPacket& packet);
  void receiveEchoReply(ByteView data);
  void LcpEchoCheck();

  Host& host_;
  RandomSource& random_;
  const LinkSettings& settings_;
  Listener& listener_;
  Wishes got_;
  Wishes his_;
  int magicNaks_ = 0;
  unsigned echoesPending_ = 0;
  std::uint8_t echoId_ = 0;
};

}  // namespace tessaro::ikor::ppp
