/*
 * Speaks both sides of PAP over one device: the client sends our credentials until the peer
 * answers, and the server waits for the peer's and checks them. Each side has its own state and a
 * timer keyed by that state's address, so neither timer disturbs the other. A side asked for
 * before the layer is up is parked as pending, and upap_lowerup sets it going. Packets come in
 * through upap_input, and results leave through the listener.
 */
#include "tessaro/ikor/ppp/pap.h"

namespace tessaro::ikor::ppp {
namespace {

constexpr std::uint8_t kRequest = 1;
constexpr std::uint8_t kAck = 2;
constexpr std::uint8_t kNak = 3;

constexpr unsigned kRetransmitSeconds = 3;
constexpr int kMaxRequests = 10;
constexpr unsigned kRequestWaitSeconds = 30;

Bytes counted(std::string_view text) {
  return ByteWriter{}.u8(static_cast<std::uint8_t>(text.size())).text(text).take();
}

std::optional<ByteView> readCounted(ByteReader& reader) {
  const auto size = reader.u8();
  return size ? reader.bytes(*size) : std::nullopt;
}

}  // namespace

bool check_passwd(const LinkSettings& settings, std::string_view user, std::string_view password) {
  // A configured user of * admits any non-empty name, but the password still has to match; with an
  // empty configured password nobody gets in.
  const bool isKnown = user == settings.user || settings.user == "*";
  return isKnown && password == settings.password && !user.empty() && !password.empty();
}

void Pap::upap_authwithpeer() {
  requestsSent_ = 0;
  if (client_ != State::initial && client_ != State::pending) return upap_sauthreq();
  client_ = State::pending;
}

void Pap::upap_authpeer() {
  if (server_ != State::initial && server_ != State::pending) return listen();
  server_ = State::pending;
}

void Pap::upap_lowerup() {
  if (client_ == State::initial) client_ = State::closed;
  if (client_ == State::pending) upap_sauthreq();
  if (server_ == State::initial) server_ = State::closed;
  if (server_ == State::pending) listen();
}

void Pap::upap_lowerdown() {
  callouts_.untimeout(&client_);
  callouts_.untimeout(&server_);
  client_ = State::initial;
  server_ = State::initial;
}

void Pap::upap_protrej() {
  // Comes before the lowering, which resets the state tested here.
  if (server_ == State::waiting) listener_.auth_peer_fail();
  upap_lowerdown();
}

void Pap::upap_input(ByteView bytes) {
  const auto packet = ControlPacket::parse(bytes);
  if (!packet) return;
  if (packet->code == kRequest) receiveRequest(*packet);
  if (packet->code == kAck || packet->code == kNak) receiveAnswer(*packet);
}

void Pap::upap_sauthreq() {
  const Bytes credentials = ByteWriter{}.bytes(counted(settings_.user)).bytes(counted(settings_.password)).take();
  const std::string hidden(settings_.password.size(), '*');
  const Bytes shown = ByteWriter{}.bytes(counted(settings_.user)).bytes(counted(hidden)).take();
  const std::uint8_t id = ++id_;
  device_.outputSecret(Protocol::pap, {kRequest, id, credentials}, {kRequest, id, shown});
  ++requestsSent_;
  client_ = State::waiting;
  callouts_.timeout(&client_, kRetransmitSeconds, [this] {
    // The tenth request is the last: its timeout finds 10 sent and gives up, about 30 seconds
    // after the first.
    if (requestsSent_ < kMaxRequests) return upap_sauthreq();
    client_ = State::refused;
  });
}

void Pap::listen() {
  server_ = State::waiting;
  callouts_.timeout(&server_, kRequestWaitSeconds, [this] {
    server_ = State::refused;
    listener_.auth_peer_fail();
  });
}

void Pap::receiveRequest(const ControlPacket& packet) {
  // The peer may have missed our response, so a repeated request gets the same verdict again,
  // without telling the listener twice.
  if (server_ == State::open || server_ == State::refused) return upap_sresp(packet.id, "");
  ByteReader reader(packet.data);
  const auto user = readCounted(reader);
  const auto password = user ? readCounted(reader) : std::nullopt;
  // An unreadable request leaves the 30-second timer running, so it wins the peer no extra time.
  if (server_ != State::waiting || !password) return;

  callouts_.untimeout(&server_);
  const bool isAdmitted = check_passwd(settings_, asText(*user), asText(*password));
  // Must be set before the response, since upap_sresp chooses between Ack and Nak by it.
  server_ = isAdmitted ? State::open : State::refused;
  upap_sresp(packet.id, isAdmitted ? "Login ok" : "Login incorrect");
  if (isAdmitted) return listener_.auth_peer_success();
  listener_.auth_peer_fail();
}

void Pap::receiveAnswer(const ControlPacket& packet) {
  ByteReader reader(packet.data);
  if (client_ != State::waiting || !readCounted(reader)) return;
  callouts_.untimeout(&client_);
  client_ = packet.code == kAck ? State::open : State::refused;
  if (client_ == State::open) listener_.auth_withpeer_success();
}

void Pap::upap_sresp(std::uint8_t id, std::string_view message) {
  device_.output(Protocol::pap, {server_ == State::open ? kAck : kNak, id, counted(message)});
}

}  // namespace tessaro::ikor::ppp
