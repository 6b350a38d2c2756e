/*
 * Bursts from the modem reach `hear`, which lets an acknowledgement move the outbox on and hands a
 * command to `serve`. Replies join the outbox, whose first frame is on the line until it is
 * acknowledged or given up, while acknowledgements go straight to the modem. During a transaction
 * `questions_` holds the open requests: `askNext` sends the first, and `takeAnswer` removes it and
 * asks the next or finishes. The private methods that change state run on the modem's loop; the
 * public ones get there with `postAndWait`, so their lambdas may refer to the caller's arguments.
 */
#include "sim/navok/old_reader.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tessaro::sim {
namespace {

enum Id : std::uint8_t {
  kAmountRequest = 0x05,
  kApplicationList = 0x07,
  kGetDeviceInfo = 0x08,
  kPinRequest = 0x0B,
  kConnectivityRequest = 0x0D,
  kOnlineRequest = 0x0F,
  kTransactionResult = 0x11,
  kOnlineResult = 0x12,
  kBatchData = 0x15,
  kReversalData = 0x19,
  kConfirmRequest = 0x25,
  kGetKsn = 0x2A,
  kFelicaData = 0x3D,
  kEncryptData = 0x42,
  kPowerDown = 0x4E,
  kUpdateKey = 0x68,
  kCheckCard = 0x7A,
  kCancelCheckCard = 0x7E,
  kTimeRequest = 0x81,
  kStart = 0x86,
  kCombinedStart = 0x87,
  kAck = 0xF1,
};

// The same number as `kAck`, but in another place: this is the status byte of an acknowledgement,
// not its ID.
constexpr std::uint8_t kRefused = 0xF1;
constexpr std::uint8_t kInserted = 1;
constexpr std::uint8_t kSwiped = 4;
constexpr std::uint8_t kApproved = 0;
constexpr std::uint8_t kTerminated = 1;
constexpr std::uint8_t kDeclined = 2;
constexpr std::uint8_t kAmountCancelled = 3;
constexpr std::size_t kAmountFlagPosition = 8;
/// The lead byte, the total and the piece's number.
constexpr std::size_t kPieceHeaderLength = 3;
// Repeats after the first sending, so a frame goes out three times and is given up after 4.5 s.
constexpr int kRepeats = 2;
constexpr auto kAcknowledgementWait = 1500ms;

// The host answers under the ID just below the request, such as 0x0A for 0x0B. The online request
// is the exception: 0x0F is answered by 0x12.
std::uint8_t answerTo(std::uint8_t request) { return request == kOnlineRequest ? kOnlineResult : request - 1; }

// Projects each request to the ID of its answer and looks for `id` among those, so 0x24 passes as
// the answer to 0x25.
bool answersQuestion(std::uint8_t id) {
  constexpr std::array kRequests{kAmountRequest, kApplicationList, kPinRequest, kConnectivityRequest,
                                 kOnlineRequest, kConfirmRequest,  kTimeRequest};
  return std::ranges::count(kRequests, id, answerTo) > 0;
}

// The whole answer must be the one refusing byte. A longer one that merely begins with it counts
// as an answer.
bool refuses(std::uint8_t request, const Bytes& answer) {
  return (request == kApplicationList && answer == Bytes{0x00}) || (request == kPinRequest && answer == Bytes{0xFE}) ||
         (request == kConfirmRequest && answer == Bytes{0x01});
}

}  // namespace

NavokOldReader::NavokOldReader(AudioJack& jack) : modem_(jack, [this](const NavokBurst& burst) { hear(burst); }) {}

Bytes NavokOldReader::withSpecialCheck(Bytes data) {
  data.push_back(navok_wire::specialCheck(data));
  return data;
}

// The CRC covers the type, the length and the data, but not the leading 0xFF. Four bytes of data
// give nine: FF, 61, 00 04, the data and the CRC.
Bytes NavokOldReader::format61(ByteView data) {
  const Bytes record = ByteWriter{}.u8(0x61).u16be(data.size()).bytes(data).take();
  return ByteWriter{}.u8(0xFF).bytes(record).u8(navok_wire::crc(record)).take();
}

void NavokOldReader::unplug() {
  modem_.unplug();
  modem_.loop().postAndWait([this] {
    // Without this the timer could send an old frame after the reader is plugged in again. An
    // unreported swipe and the recorded commands are kept, like the card.
    repeat_.cancel();
    outbox_.clear();
    questions_.clear();
    isWaitingForCard_ = false;
  });
}

void NavokOldReader::configure(const std::function<void(NavokOldReaderSettings&)>& change) {
  modem_.loop().postAndWait([&] { change(settings_); });
}

void NavokOldReader::insert() {
  modem_.loop().postAndWait([this] {
    hasCard_ = true;
    reportCard();
  });
}

void NavokOldReader::swipe(ByteView trackPacket) {
  modem_.loop().postAndWait([&] {
    // Kept until a card check takes it; a second swipe before then replaces the first.
    unreportedSwipe_ = ByteWriter{}.u8(kSwiped).bytes(trackPacket).take();
    reportCard();
  });
}

std::vector<NavokOldReader::Frame> NavokOldReader::commands() const {
  std::vector<Frame> copy;
  modem_.loop().postAndWait([&] { copy = commands_; });
  return copy;
}

// Goes past the outbox, since nothing acknowledges an acknowledgement and it must not wait behind
// a frame that does. `serve` calls this on the loop itself.
void NavokOldReader::acknowledge(std::uint8_t id, std::uint8_t status) {
  modem_.loop().postAndWait([&] { modem_.send(encode(Frame{kAck, {id, status}}), settings_.signal); });
}

void NavokOldReader::send(const Frame& frame) {
  modem_.loop().postAndWait([&] {
    outbox_.push_back(frame);
    // With more than one frame waiting, the line belongs to the first, and `dropFirstOfOutbox`
    // sends this one in its turn.
    if (outbox_.size() == 1) sendFirstOfOutbox(kRepeats);
  });
}

void NavokOldReader::sendInPieces(std::uint8_t id, ByteView message, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Multiplying before dividing leaves no gap and no overlap between pieces: nine bytes in two
    // pieces are split as 0 to 4 and 4 to 9.
    const std::size_t start = message.size() * i / count;
    const std::size_t end = message.size() * (i + 1) / count;
    send({id, ByteWriter{}.u8(count).u8(i + 1).bytes(message.subspan(start, end - start)).take()});
  }
}

void NavokOldReader::sendFirstOfOutbox(int repeatsLeft) {
  const Frame& frame = outbox_.front();
  modem_.send(encode(frame), settings_.signal);
  // These two are not repeated and hold up nothing behind them.
  if (frame.id == kFelicaData || frame.id == kPowerDown) return dropFirstOfOutbox();
  repeat_ = modem_.loop().postAfter(kAcknowledgementWait, [this, repeatsLeft] {
    if (repeatsLeft > 0) return sendFirstOfOutbox(repeatsLeft - 1);
    // The host is taken to be gone, so the frames behind this one are dropped too, not tried in
    // turn.
    outbox_.clear();
  });
}

void NavokOldReader::dropFirstOfOutbox() {
  // Must come before the removal takes effect, or the old timer would repeat the next frame or
  // look for one in an empty outbox.
  repeat_.cancel();
  outbox_.pop_front();
  if (!outbox_.empty()) sendFirstOfOutbox(kRepeats);
}

void NavokOldReader::onAcknowledged(std::uint8_t id) {
  // An acknowledgement names an ID but no piece, so it is matched with the frame now on the line,
  // and a late one for another ID is ignored.
  if (outbox_.empty() || outbox_.front().id != id) return;
  const bool isLastPiece = outbox_.size() == 1 || outbox_[1].id != id;
  // Erasing the ID makes the loss happen once. The timer keeps running and repeats the piece,
  // whose next acknowledgement counts.
  if (isLastPiece && settings_.losesAcknowledgementOf.erase(id) > 0) return;
  dropFirstOfOutbox();
}

void NavokOldReader::hear(const NavokBurst& burst) {
  const auto frame = burst.kind == NavokBurst::Kind::frame ? navok_wire::parseOneByteId(burst.frame) : std::nullopt;
  if (!frame) return;
  if (frame->id == kAck) return onAcknowledged(frame->data.empty() ? 0 : frame->data.front());
  commands_.push_back(*frame);
  // Even a silent reader has recorded the command by now, and still takes acknowledgements.
  if (settings_.isSilent) return;
  // A command shows that the host has heard all it needs.
  repeat_.cancel();
  outbox_.clear();
  if (settings_.intercept && settings_.intercept(*frame)) return;
  if (!serve(*frame)) acknowledge(frame->id, kRefused);
}

// Returns false before anything is acknowledged, because `hear` then sends the refusal as the
// command's one acknowledgement.
bool NavokOldReader::serve(const Frame& command) {
  const Bytes& data = command.data;
  const auto answer = [&](Bytes payload) { send({static_cast<std::uint8_t>(command.id + 1), std::move(payload)}); };
  const bool isPiece = data.size() >= kPieceHeaderLength;
  switch (command.id) {
    case kGetDeviceInfo: {
      // Three tracks; hardware 1.2, boot loader 3.04, firmware 8.2B; on its battery at 3.964 V; with NFC.
      Bytes info{0x00, 0x7B, 1, 2, 3, 4, 8, 2, 0, 0, 0x48, 0x00, 'B', 0x10};
      append(info, keyFields());
      acknowledge(command.id);
      answer(std::move(info));
      return true;
    }
    case kGetKsn:
      acknowledge(command.id);
      answer(keyFields());
      return true;
    case kCheckCard:
    case kCancelCheckCard:
      acknowledge(command.id);
      // Cancelling clears the flag, which makes the call below do nothing.
      isWaitingForCard_ = command.id == kCheckCard;
      reportCard();
      return true;
    case kStart:
      acknowledge(command.id);
      // This start brings no amount. A reader that knows the combined start does not ask for the
      // time here either.
      startTransaction(false, settings_.knowsCombinedStart);
      return true;
    case kCombinedStart:
      if (!settings_.knowsCombinedStart || data.size() <= kAmountFlagPosition) return false;
      acknowledge(command.id);
      startTransaction(data[kAmountFlagPosition] != 0, true);
      return true;
    case kEncryptData:
      if (!isPiece) return false;
      acknowledge(command.id);
      answer(encrypted(data));
      return true;
    case kUpdateKey:
      if (!isPiece) return false;
      acknowledge(command.id);
      // Bytes 1 and 2 are the total and the piece's number, so piece 1 of 2 is just acknowledged
      // and piece 2 of 2 is answered as well.
      if (data[1] == data[2]) answer({0x00});
      return true;
    default:
      // An answer is acknowledged even if no question is open; `takeAnswer` then ignores it.
      if (!answersQuestion(command.id)) return false;
      acknowledge(command.id);
      takeAnswer(command);
      return true;
  }
}

/// The KSNs of the PIN, track and EMV keys, and a UID.
Bytes NavokOldReader::keyFields() const {
  return ByteWriter{}.bytes(settings_.ksn).bytes(settings_.ksn).bytes(settings_.ksn).fill(0xC3, 12).take();
}

Bytes NavokOldReader::encrypted(ByteView piece) const {
  ByteWriter answer;
  answer.u8(piece[1]).u8(piece[2]);
  // Only the first piece carries the KSN. The check byte covers it, the two numbers and the
  // inverted data.
  if (piece[2] == 1) answer.bytes(settings_.ksn);
  for (const std::uint8_t byte : piece.subspan(kPieceHeaderLength)) answer.u8(byte ^ 0xFF);
  return withSpecialCheck(answer.take());
}

// Called both when a card arrives and when a check begins, so the later of the two sends the
// report. Clearing the flag limits a check to one report, and a waiting swipe goes before an
// inserted card.
void NavokOldReader::reportCard() {
  if (!isWaitingForCard_ || (!hasCard_ && !unreportedSwipe_)) return;
  isWaitingForCard_ = false;
  send({kCheckCard + 1, std::exchange(unreportedSwipe_, std::nullopt).value_or(Bytes{kInserted})});
}

void NavokOldReader::startTransaction(bool hasAmount, bool hasTime) {
  questions_.clear();
  if (!hasAmount) questions_.push_back(kAmountRequest);
  if (settings_.applications.size() > 1) questions_.push_back(kApplicationList);
  if (!hasTime) questions_.insert(questions_.end(), {kTimeRequest, kConnectivityRequest});
  if (settings_.asksForPin) questions_.push_back(kPinRequest);
  if (settings_.asksForConfirmation) questions_.push_back(kConfirmRequest);
  // Always last, so `askNext` finds a question after any other has been answered.
  questions_.push_back(kOnlineRequest);
  askNext();
}

void NavokOldReader::askNext() {
  const std::uint8_t request = questions_.front();
  if (request == kOnlineRequest) return sendInPieces(request, format61(settings_.onlineRequest), 2);
  if (request != kApplicationList) return send({request, {}});

  // The first frame holds just the total and its own number, hence one more than the names: two
  // applications make frames 1, 2 and 3 of 3.
  const auto total = static_cast<std::uint8_t>(settings_.applications.size() + 1);
  std::uint8_t number = 1;
  send({request, {total, number}});
  for (const std::string& name : settings_.applications) {
    send({request, ByteWriter{}.u8(total).u8(++number).text(name).u8(0).take()});
  }
}

void NavokOldReader::takeAnswer(const Frame& answer) {
  // Only the first open question can be answered, so a repeated or early answer changes nothing.
  if (questions_.empty() || answer.id != answerTo(questions_.front())) return;
  const std::uint8_t request = questions_.front();
  questions_.pop_front();
  if (request == kAmountRequest && answer.data.size() == 1) return finish(kAmountCancelled);
  if (refuses(request, answer.data)) return finish(kTerminated);
  if (request != kOnlineRequest) return askNext();

  // The data goes first: once the host has the result, it takes nothing more of this transaction.
  const bool isApproved = startsWith(answer.data, Bytes{0x8A, 0x02, '0', '0'});
  if (isApproved) sendInPieces(kBatchData, format61(settings_.batchData), 2);
  // An empty result cannot be approved, so it sends reversal data and then ends as declined.
  if (answer.data.empty()) sendInPieces(kReversalData, format61(settings_.reversalData), 2);
  finish(isApproved ? kApproved : kDeclined);
}

void NavokOldReader::finish(std::uint8_t result) {
  questions_.clear();
  send({kTransactionResult, {result}});
}

}  // namespace tessaro::sim
