/*
 * Runs the PPP option negotiation for one protocol, while the derived class supplies the options
 * and the reactions. Packets enter through fsm_input and timeouts through fsm_timeout, and both
 * move the one state_. The layer opens once the peer has acknowledged our request and we have
 * acknowledged its own, in either order. answerRequest judges the peer's request option by option,
 * and takeAnswer checks a reply against requestSent_ before any of it reaches the derived class.
 * Comparisons of states by < and > rest on the order of the State enum.
 */
#include "tessaro/ikor/ppp/negotiation.h"

#include <algorithm>
#include <set>

namespace tessaro::ikor::ppp {
namespace {

constexpr unsigned kRestartSeconds = 3;
constexpr int kMaxConfigure = 10;
constexpr int kMaxTerminate = 2;
constexpr int kMaxFailure = 5;
constexpr std::size_t kOptionHeaderSize = 2;

void write(const Option& option, Bytes& to) {
  to.push_back(option.type);
  to.push_back(static_cast<std::uint8_t>(kOptionHeaderSize + option.value.size()));
  append(to, option.value);
}

Bytes encode(const Options& options) {
  Bytes bytes;
  for (const Option& option : options) write(option, bytes);
  return bytes;
}

/// Takes the options from the front of `bytes`, and leaves whatever begins with an impossible length.
Options takeOptions(ByteView& bytes) {
  Options options;
  // A length of 0 would keep the walk on the same option for ever, and 1 would split its header,
  // so both end it, as does a length beyond the bytes that are left.
  while (bytes.size() >= kOptionHeaderSize && bytes[1] >= kOptionHeaderSize && bytes[1] <= bytes.size()) {
    options.push_back({bytes[0], toBytes(bytes.first(bytes[1]).subspan(kOptionHeaderSize))});
    bytes = bytes.subspan(bytes[1]);
  }
  return options;
}

/// Moves the leading options that match ours, in our order, out of `answer`.
template <typename Matches>
Options takeInOrder(Options& answer, const Options& ours, Matches matches) {
  Options taken;
  // Each of our options gets one look at the front, so omitted ones are skipped but reordered ones
  // stay behind: if we sent A, B, C, the answer C, B yields C and leaves B.
  for (const Option& option : ours) {
    if (answer.empty() || !matches(answer.front(), option)) continue;
    taken.push_back(answer.front());
    answer.erase(answer.begin());
  }
  return taken;
}

}  // namespace

Option Option::of(std::uint8_t type, std::uint64_t number, std::size_t width) {
  return {type, ByteWriter{}.bigEndian(number, width).take()};
}

std::uint64_t Option::number() const { return ByteReader(value).bigEndian(value.size()).value_or(0); }

void Negotiation::fsm_lowerup() {
  if (state_ == State::initial) state_ = State::closed;
  if (state_ == State::starting) startNegotiating();
}

void Negotiation::fsm_lowerdown() {
  if (state_ == State::initial) return;
  callouts_.untimeout(&state_);
  if (state_ == State::opened) down();
  // Starting remembers that the layer is still wanted, so the next fsm_lowerup negotiates again;
  // from initial it would only reach closed.
  state_ = state_ == State::closed || state_ == State::closing ? State::initial : State::starting;
}

void Negotiation::fsm_open() {
  if (state_ == State::initial) state_ = State::starting;
  if (state_ == State::closing) state_ = State::stopping;
  if (state_ == State::closed) startNegotiating();
}

void Negotiation::fsm_close() {
  if (state_ == State::starting) state_ = State::initial;
  if (state_ == State::stopped) state_ = State::closed;
  if (state_ == State::stopping) state_ = State::closing;
  if (isNegotiating() || state_ == State::opened) startTerminating(State::closing);
}

void Negotiation::fsm_protreject() {
  if (state_ == State::opened) return startTerminating(State::stopping);
  if (state_ > State::starting) finish();
}

void Negotiation::fsm_input(ByteView bytes) {
  const auto packet = ControlPacket::parse(bytes);
  if (!packet || state_ <= State::starting) return;
  switch (static_cast<Code>(packet->code)) {
    case Code::configureRequest:
      return receiveRequest(*packet);
    case Code::configureAck:
    case Code::configureNak:
    case Code::configureReject:
      return receiveAnswer(*packet);
    case Code::terminateRequest:
      return receiveTerminateRequest(packet->id);
    case Code::terminateAck:
      return receiveTerminateAck();
    case Code::codeReject:
      if (state_ == State::ackRcvd) state_ = State::reqSent;
      return;
    default:
      if (takeExtension(*packet)) return;
      fsm_sdata(Code::codeReject, nextId(), bytes.first(ControlPacket::kHeaderSize + packet->data.size()));
  }
}

void Negotiation::fsm_sdata(Code code, std::uint8_t id, ByteView data) {
  device_.output(protocol_, {static_cast<std::uint8_t>(code), id, data});
}

void Negotiation::fsm_sconfreq(bool isRetransmission) {
  // A repeat keeps its id and the falling count, so an answer to an earlier copy still matches.
  if (!isRetransmission) {
    retransmitsLeft_ = kMaxConfigure;
    requestId_ = nextId();
  }
  hasSeenAnswer_ = false;
  requestSent_ = request();
  fsm_sdata(Code::configureRequest, requestId_, encode(requestSent_));
  --retransmitsLeft_;
  armTimer();
}

void Negotiation::startNegotiating() {
  // Comes before the reset, so that down() still sees the options that were agreed.
  if (state_ == State::opened) down();
  resetOptions();
  nakLoops_ = 0;
  fsm_sconfreq();
  state_ = State::reqSent;
}

void Negotiation::startTerminating(State state) {
  if (state_ == State::opened) down();
  retransmitsLeft_ = kMaxTerminate;
  sendTerminateRequest();
  state_ = state;
}

void Negotiation::sendTerminateRequest() {
  fsm_sdata(Code::terminateRequest, requestId_ = nextId());
  --retransmitsLeft_;
  armTimer();
}

void Negotiation::armTimer() {
  callouts_.timeout(&state_, kRestartSeconds, [this] { fsm_timeout(); });
}

void Negotiation::fsm_timeout() {
  // The count falls with each send: 10 requests go out, and the timeout after the tenth finds 0
  // and gives up, about 30 seconds after the first.
  if (retransmitsLeft_ <= 0) return finish();
  if (isEnding()) return sendTerminateRequest();
  fsm_sconfreq(true);
  // The repeated request needs an answer of its own, so the Ack we had no longer counts.
  if (state_ == State::ackRcvd) state_ = State::reqSent;
}

void Negotiation::becomeOpened() {
  callouts_.untimeout(&state_);
  state_ = State::opened;
  up();
}

void Negotiation::finish() {
  callouts_.untimeout(&state_);
  state_ = state_ == State::closing || state_ == State::closed ? State::closed : State::stopped;
  finished();
}

void Negotiation::receiveRequest(const ControlPacket& packet) {
  if (state_ == State::closed) return fsm_sdata(Code::terminateAck, packet.id);
  if (isEnding()) return;
  // A request that arrives while opened or stopped restarts the negotiation, so our own request
  // goes out before the answer to this one.
  if (!isNegotiating()) startNegotiating();

  const Verdict::Kind answer = answerRequest(packet);
  if (answer == Verdict::Kind::nak) ++nakLoops_;
  if (answer == Verdict::Kind::ack) nakLoops_ = 0;
  if (state_ != State::ackRcvd) {
    state_ = answer == Verdict::Kind::ack ? State::ackSent : State::reqSent;
  } else if (answer == Verdict::Kind::ack) {
    becomeOpened();
  }
}

Verdict::Kind Negotiation::answerRequest(const ControlPacket& packet) {
  using Kind = Verdict::Kind;
  // After five Naks without an Ack in between, what would be a Nak becomes a Reject, which keeps a
  // disagreement from going round endlessly, unless the verdict is insistent.
  const bool mayNak = nakLoops_ < kMaxFailure;
  Bytes naks;
  Bytes rejects;
  ByteView malformed = packet.data;
  beginJudging();
  for (const Option& option : takeOptions(malformed)) {
    Verdict verdict = hasKnownSize(option) ? judge(option) : Verdict::reject();
    if (verdict.kind == Kind::nak && !mayNak && !verdict.isInsistent) verdict = Verdict::reject();
    if (verdict.kind == Kind::nak) write(verdict.proposal, naks);
    if (verdict.kind == Kind::reject) write(option, rejects);
    traceVerdict(option, verdict.kind);
  }
  append(rejects, malformed);
  // Not looked for when something is rejected: the Naks are not sent then, and the proposal would
  // be lost.
  if (const auto missing = rejects.empty() && mayNak ? takeMissingOption() : std::nullopt) write(*missing, naks);

  Kind answer = Kind::ack;
  // A Reject wins over the collected Naks, which are dropped, as the peer's next request is judged
  // afresh.
  if (!rejects.empty()) {
    answer = Kind::reject;
    fsm_sdata(Code::configureReject, packet.id, rejects);
  } else if (!naks.empty()) {
    answer = Kind::nak;
    fsm_sdata(Code::configureNak, packet.id, naks);
  } else {
    fsm_sdata(Code::configureAck, packet.id, packet.data);
  }
  traceAnswer(answer, !malformed.empty());
  return answer;
}

bool Negotiation::hasKnownSize(const Option& option) const {
  const auto isWrong = [&](const OptionSize& known) {
    return known.type == option.type && known.size != option.value.size();
  };
  return std::none_of(sizes_.begin(), sizes_.end(), isWrong);
}

// Ack-Rcvd and Opened have seen their answer, so nothing here happens in those states.
void Negotiation::receiveAnswer(const ControlPacket& packet) {
  // takeAnswer comes last because it can change our options, which an outdated or second answer
  // must not do.
  if (packet.id != requestId_ || hasSeenAnswer_ || !takeAnswer(packet)) return;
  hasSeenAnswer_ = true;
  if (state_ == State::closed || state_ == State::stopped) return fsm_sdata(Code::terminateAck, packet.id);
  if (isEnding()) return;
  // The new request has a new id, but the state stays, so an Ack that we have already sent still
  // counts.
  if (static_cast<Code>(packet.code) != Code::configureAck) return fsm_sconfreq();
  retransmitsLeft_ = kMaxConfigure;
  if (state_ == State::ackSent) return becomeOpened();
  state_ = State::ackRcvd;
}

/// False for an answer that does not fit our request.
bool Negotiation::takeAnswer(const ControlPacket& packet) {
  const auto code = static_cast<Code>(packet.code);
  ByteView malformed = packet.data;
  Options others = takeOptions(malformed);
  // A Nak carries other values, so only type and size must match; an Ack or Reject must repeat the
  // option exactly.
  const Options asked = takeInOrder(others, requestSent_, [code](const Option& theirs, const Option& ours) {
    return code == Code::configureNak ? theirs.type == ours.type && theirs.value.size() == ours.value.size()
                                      : theirs == ours;
  });

  std::set<std::uint8_t> types;
  for (const Option& option : requestSent_) types.insert(option.type);
  // Inserting also marks the type as seen, which turns away a second proposal for it, or one for
  // an option that we did ask for.
  const auto isNewAndSound = [&](const Option& option) {
    return types.insert(option.type).second && hasKnownSize(option);
  };
  const bool othersFit =
      code == Code::configureNak ? std::all_of(others.begin(), others.end(), isNewAndSound) : others.empty();
  // Nothing has been applied yet, so a misfit leaves our options as they were.
  if (!malformed.empty() || !othersFit || (code == Code::configureAck && asked != requestSent_)) {
    traceBadAnswer(code, packet.data.size(), encode(asked).size());
    return false;
  }

  if (code == Code::configureNak) takeNak(asked, others);
  if (code == Code::configureReject) {
    for (const Option& option : asked) takeReject(option);
  }
  return true;
}

void Negotiation::receiveTerminateRequest(std::uint8_t id) {
  if (isNegotiating()) state_ = State::reqSent;
  if (state_ == State::opened) {
    down();
    // With none left, the timeout sends no Terminate-Request of ours and just finishes, three
    // seconds later.
    retransmitsLeft_ = 0;
    state_ = State::stopping;
    armTimer();
  }
  fsm_sdata(Code::terminateAck, id);
}

void Negotiation::receiveTerminateAck() {
  if (isEnding()) return finish();
  if (state_ == State::ackRcvd) state_ = State::reqSent;
  if (state_ == State::opened) startNegotiating();
}

}  // namespace tessaro::ikor::ppp
