/*
 * Plays the PIN pad's side of a sale. Bytes gather in pending_ until an EOT completes a message,
 * which is recorded and then refused, ignored or acknowledged. A plain request goes to
 * answerRequest and a framed host message to answerHostMessage; both return the next response,
 * which leaves with the ACK or after a short delay. A request that needs the host starts a new
 * transaction, whose type, amount, sequence and host result are kept until the next one, because
 * the request "99" builds the final response from them.
 */
#include "sim/maldora/pin_pad.h"

#include <fmt/format.h>

#include <utility>

#include "tessaro/core/text.h"

namespace tessaro::sim {
namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kEot = 0x04;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;
constexpr std::string_view kFs = "\x1c";
constexpr platform::Duration kThinkingTime = 100ms;
constexpr std::string_view kDateTime = "260315150359";
constexpr std::size_t kFlagsOffset = 42;
constexpr std::size_t kHostCodeOffset = 45;

char xorOf(std::string_view bytes) {
  char sum = 0;
  for (const char byte : bytes) sum = static_cast<char>(sum ^ byte);
  return sum;
}

/// Two characters, harmless in a field, whose exclusive or is `wanted`.
std::string paddingWithXor(char wanted) {
  // For 0x04 the first try is '0', and 0x30 ^ 0x04 is '4', so the result is "04". Both characters
  // are below 0x80, so a wanted value with its top bit set has no pair and gives empty text.
  for (char first = '0'; first < '{'; ++first) {
    const auto second = static_cast<char>(first ^ wanted);
    if (second >= '0' && second < '{') return {first, second};
  }
  return {};
}

/// A frame's LRC may look like anything, so only plain responses have their bars turned into FS.
std::string onTheWire(std::string_view response) {
  const bool isFrame = response.find(kStx) != std::string_view::npos;
  return (isFrame ? std::string(response) : replaceAll(response, "|", kFs)) + kEot;
}

}  // namespace

std::string spdhField(std::string_view message, char fid) {
  const auto fields = split(message, "|");
  // Field 0 is the fixed header, which has no field letter. With "...|B1250|h0000000007", 'h'
  // gives "0000000007"; a missing field gives empty text.
  for (std::size_t i = 1; i < fields.size(); ++i) {
    if (fields[i].starts_with(fid)) return fields[i].substr(1);
  }
  return {};
}

// When the base destructor runs, this class's members are already gone and its overrides no longer
// apply, so the shutdown is called here.
RezariPinPad::~RezariPinPad() { shutDown(); }

void RezariPinPad::setBehaviour(Behaviour behaviour) {
  perform([&] { behaviour_ = std::move(behaviour); });
}

void RezariPinPad::answerNext(std::string code, std::string response) {
  perform([&] { script_[std::move(code)].push_back(std::move(response)); });
}

void RezariPinPad::refuseNextMessage() {
  perform([&] { refusesNext_ = true; });
}

void RezariPinPad::ignoreNextMessages(int count) {
  perform([&] { ignoresNext_ = count; });
}

void RezariPinPad::say(std::string_view response) { send(asBytes(onTheWire(response)), kTransaction); }

std::vector<std::string> RezariPinPad::heard() const {
  return perform([&] { return heard_; });
}

std::vector<std::string> RezariPinPad::takeHeard() {
  return perform([&] { return std::exchange(heard_, {}); });
}

// Half a message or a late answer must not leak into the next session. Scripts, heard_ and the
// transaction in hand stay.
void RezariPinPad::sessionDidClose(const std::string& protocol) {
  if (protocol != kTransaction) return;
  pending_.clear();
  answerTimer_.cancel();
}

void RezariPinPad::didReceiveBytes(const std::string& protocol, ByteView bytes) {
  if (protocol != kTransaction) return IkorTerminal::didReceiveBytes(protocol, bytes);
  for (const char byte : asText(bytes)) {
    if (pending_.empty() && byte == kAck) continue;
    // The byte straight after a frame's first ETX is its LRC, which may happen to equal EOT. In
    // STX ... ETX 04 04 the first 04 is the LRC and the second ends the message.
    const bool isCheckByte = pending_.starts_with(kStx) && pending_.find(kEtx) == pending_.size() - 1;
    if (byte == kEot && !isCheckByte) {
      didReceiveWhole(std::exchange(pending_, {}));
    } else {
      pending_ += byte;
    }
  }
}

void RezariPinPad::didReceiveWhole(const std::string& message) {
  const bool isFrame = message.starts_with(kStx);
  // The LRC is the exclusive or of everything after STX, ETX included, so taking it in as well
  // gives 0 for an intact frame.
  const bool isCorrupt = isFrame && xorOf(message.substr(1)) != 0;
  const std::string text = replaceAll(isFrame ? message.substr(1, message.find(kEtx) - 1) : message, kFs, "|");
  // Recorded before the checks below, so refused and ignored messages are heard too.
  heard_.push_back(isFrame ? fmt::format("<{}>", isCorrupt ? "corrupt" : text) : text);
  // The exchange comes first, so a corrupt message also uses up a pending refusal. Neither kind
  // counts towards ignoresNext_.
  if (std::exchange(refusesNext_, false) || isCorrupt) return send(Bytes{kNak}, kTransaction);
  if (ignoresNext_ > 0) {
    --ignoresNext_;
    return;
  }

  // An accepted message replaces an answer that is still waiting to be sent.
  answerTimer_.cancel();
  const std::string answer = isFrame ? answerHostMessage(text) : answerRequest(text);
  if (behaviour_.answersWithAck && !answer.empty()) return send(asBytes(kAck + onTheWire(answer)), kTransaction);
  send(Bytes{kAck}, kTransaction);
  if (!answer.empty()) answerTimer_ = loop().postAfter(kThinkingTime, [this, answer] { say(answer); });
}

std::string RezariPinPad::answerRequest(const std::string& request) {
  const auto fields = split(request, "|");
  const std::string& code = fields.front();
  const bool goesToHost = code.size() == 2 && contains("00 01 02 03 04 11 65 90", code);
  // This happens before the script is consulted, so a request with a scripted answer also starts a
  // transaction and takes a sequence number.
  if (goesToHost) {
    type_ = code;
    cents_ = fields.size() > 1 && code != "90" ? fields[1] : "";
    ++sequence_;
    isReversing_ = false;
    hostCode_.clear();
    authCode_.clear();
  }
  if (auto& scripted = script_[code]; !scripted.empty()) {
    std::string response = std::move(scripted.front());
    scripted.pop_front();
    return response;
  }
  // "98" asks the host again within the same transaction: it resets nothing and keeps the sequence
  // number.
  if (goesToHost || code == "98") return hostRequest('O');
  if (code == "20") return "099|20|first|second|third";
  if (code == "44") return fmt::format("000|44|{}|{}", behaviour_.terminalId, behaviour_.version);
  if (code == "87") return "000|87";
  if (code == "97") return "098|97";
  if (code == "99") return finalResponse();
  return "100";
}

std::string RezariPinPad::hostRequest(char subtype) const {
  return perform([&] {
    // The header is 4 + 22 + 12 + 1 + 1 + 2 + 6 = 48 characters. That puts the subtype at 39, the
    // type at 40, the flags at 42 and the host's code at 45, and the gateway counts on the same
    // places.
    const std::string header =
        fmt::format("9.00{:<22.8}{}F{}{}000000", behaviour_.terminalId, kDateTime, subtype, type_);
    const std::string fields = fmt::format("|B{}|d0000000000000|h{:010}|q;{}={}?|6\036E{}|z", cents_, sequence_, kPan,
                                           kExpiry, behaviour_.readsChip ? "051" : "021");
    std::string body = header + replaceAll(fields, "|", kFs);
    // The padding cancels the body's own sum and the ETX that follows. With a sum of 0x55 and a
    // wanted 0x04 it must come to 0x52, and 0x55 ^ 0x52 ^ 0x03 is 0x04.
    if (behaviour_.checkByte) body += paddingWithXor(static_cast<char>(xorOf(body) ^ kEtx ^ *behaviour_.checkByte));
    body += kEtx;
    return std::string("000") + kStx + body + xorOf(body);
  });
}

std::string RezariPinPad::answerHostMessage(const std::string& message) {
  constexpr std::int64_t kFirstDecline = 50;
  // Whatever the host says to the reversal ends the transaction; only a new host request clears
  // the flag.
  if (isReversing_) return cardResponse("616");
  if (slice(message, kFlagsOffset, 3) == "999") {
    // The host may have seen the request all the same.
    isReversing_ = true;
    // The sequence number is unchanged, and by it the gateway finds the entry to take back.
    return hostRequest('T');
  }
  hostCode_ = slice(message, kHostCodeOffset, 3).value_or("");
  authCode_ = spdhField(message, 'F');
  if (hostCode_ == "899") return hostRequest('O');
  // "027" is below the limit and goes on to the approval; "481" ends as a decline.
  if (leadingInteger(hostCode_) >= kFirstDecline) return cardResponse("200");
  return type_ == "01" && behaviour_.readsChip ? "011|c0|c1|c2|c3|c4|c5|c6" : "001|" + type_;
}

std::string RezariPinPad::finalResponse() const {
  if (type_ == "90") return fmt::format("099|90|{}|{}|30|007|0", kDateTime, behaviour_.terminalId);
  if (type_ != "65") return cardResponse("099");
  constexpr std::string_view kTotals = "1|1250|0|0|0|0|0|0|0|0|7";
  return fmt::format("007|65|{0}|007|0|{1}|042|{2}|{2}", kDateTime, behaviour_.terminalId, kTotals);
}

std::string RezariPinPad::cardResponse(std::string_view code) const {
  // A card without a chip leaves its values empty but keeps their bars, so later fields hold their
  // places: three values become "||".
  const auto chip = [this](std::string_view values) {
    return behaviour_.readsChip ? std::string(values) : std::string(split(values, "|").size() - 1, '|');
  };
  const std::string application = chip("A0000000031010|VISA|Visa Cr\351dit");
  const std::string cryptograms = chip("ARQC1|TVR1|TC2|TVR2");
  const std::string status = chip("E800");
  const std::string head = fmt::format("{}|{}|{}|{}|{}|{}", code, type_, kDateTime, cents_, kPan, kExpiry);
  // The language and the account type are left for the library to take from the host's reply.
  const std::string outcome = fmt::format("01|{}|{}|{:010}||{}|{}|", hostCode_, authCode_, sequence_,
                                          behaviour_.terminalId, behaviour_.readsChip ? "C" : "S");
  // The terminal id's prefix chooses between two layouts that hold much the same values in a
  // different order.
  if (!isIkom()) {
    return fmt::format("{}|{}|{}|VISA CARD|{}|P|{}|0|V|{}|echo|0|1M|Y", head, outcome, application, cryptograms, status,
                       kEncryptedTrack);
  }
  const std::string emv = fmt::format("{}|{}|{}", application, cryptograms, status);
  // The head ends with the expiry and no bar follows, so the two join into one field, "2912201".
  if (type_ == "01") return fmt::format("{}201|{}|{}|VISA CARD|V|P|0|0|{}|echo", head, kEncryptedTrack, outcome, emv);
  return fmt::format("{}|{}|VISA CARD|P|0|0|{}|0|echo", head, outcome, emv);
}

}  // namespace tessaro::sim
