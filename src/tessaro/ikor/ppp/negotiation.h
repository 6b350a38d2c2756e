// The option negotiation automaton of RFC 1661, which LCP and IPCP each give their options and actions.
#pragma once

#include <span>
#include <vector>

#include "tessaro/ikor/ppp/device.h"

namespace tessaro::ikor::ppp {

struct Option {
  /// An option whose value is one big-endian number.
  static Option of(std::uint8_t type, std::uint64_t number, std::size_t width);
  /// The value as one number; 0 if it is longer than eight bytes.
  std::uint64_t number() const;

  std::uint8_t type = 0;
  Bytes value;

  bool operator==(const Option&) const = default;
};
using Options = std::vector<Option>;

/// The size that the value of a known option must have.
struct OptionSize {
  std::uint8_t type;
  std::size_t size;
};

/// What we say to one option of the peer's request.
struct Verdict {
  enum class Kind { ack, nak, reject };
  static Verdict ack() { return {Kind::ack}; }
  static Verdict reject() { return {Kind::reject}; }
  static Verdict nak(Option proposal) { return {Kind::nak, std::move(proposal)}; }

  Kind kind;
  Option proposal;
  /// A Nak that stays one, however often the peer has been sent it.
  bool isInsistent = false;
};

class Negotiation {
 public:
  enum class State { initial, starting, closed, stopped, closing, stopping, reqSent, ackRcvd, ackSent, opened };
  enum class Code : std::uint8_t {
    configureRequest = 1,
    configureAck,
    configureNak,
    configureReject,
    terminateRequest,
    terminateAck,
    codeReject,
    // LCP's own.
    protocolReject,
    echoRequest,
    echoReply,
    discardRequest,
  };

  Negotiation(const Negotiation&) = delete;
  Negotiation& operator=(const Negotiation&) = delete;
  virtual ~Negotiation() = default;

  State state() const { return state_; }

  void fsm_lowerup();
  void fsm_lowerdown();
  void fsm_open();
  void fsm_close();
  void fsm_protreject();
  void fsm_input(ByteView bytes);

 protected:
  Negotiation(Protocol protocol, std::span<const OptionSize> sizes, Device& device, Callouts& callouts)
      : device_(device), callouts_(callouts), protocol_(protocol), sizes_(sizes) {}

  void fsm_sdata(Code code, std::uint8_t id, ByteView data = {});
  std::uint8_t nextId() { return ++id_; }

  // Our request, and what the peer makes of it.
  virtual void resetOptions() = 0;
  virtual Options request() const = 0;
  /// The peer's proposals for options that we asked for, and for others.
  virtual void takeNak(const Options& asked, const Options& unasked) = 0;
  virtual void takeReject(const Option& option) = 0;
  virtual void traceBadAnswer(Code /*code*/, std::size_t /*length*/, std::size_t /*offset*/) {}

  // The peer's request.
  virtual void beginJudging() = 0;
  virtual Verdict judge(const Option& option) = 0;
  /// An option that the request should have had.
  virtual std::optional<Option> takeMissingOption() { return std::nullopt; }
  virtual void traceVerdict(const Option& /*option*/, Verdict::Kind /*kind*/) {}
  virtual void traceAnswer(Verdict::Kind /*kind*/, bool /*wasMalformed*/) {}

  virtual void up() = 0;
  virtual void down() = 0;
  virtual void finished() {}
  /// False for a code that the protocol does not know either.
  virtual bool takeExtension(const ControlPacket& /*packet*/) { return false; }

  Device& device_;
  Callouts& callouts_;

 private:
  bool isNegotiating() const { return state_ >= State::reqSent && state_ <= State::ackSent; }
  bool isEnding() const { return state_ == State::closing || state_ == State::stopping; }
  bool hasKnownSize(const Option& option) const;

  void fsm_sconfreq(bool isRetransmission = false);
  void startNegotiating();
  void startTerminating(State state);
  void sendTerminateRequest();
  void armTimer();
  void fsm_timeout();
  void becomeOpened();
  void finish();

  void receiveRequest(const ControlPacket& packet);
  Verdict::Kind answerRequest(const ControlPacket& packet);
  void receiveAnswer(const ControlPacket& packet);
  bool takeAnswer(const ControlPacket& packet);
  void receiveTerminateRequest(std::uint8_t id);
  void receiveTerminateAck();

  const Protocol protocol_;
  const std::span<const OptionSize> sizes_;
  State state_ = State::initial;
  std::uint8_t id_ = 0;
  std::uint8_t requestId_ = 0;
  Options requestSent_;
  bool hasSeenAnswer_ = false;
  int retransmitsLeft_ = 0;
  int nakLoops_ = 0;
};

}  // namespace tessaro::ikor::ppp
