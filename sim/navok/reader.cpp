/*
 * Serves the host's commands as they come from `link_`, and plays cards and transactions according
 * to the settings. `startTransaction` lists its questions in `steps_`; `askNext` sends the first,
 * `takeAnswer` matches the host's answer with it, and `decide` and `finish` turn the online result
 * into an outcome. One timer, `phase_`, serves in turn for the card check, the questions, the
 * delayed data and the printing, so starting one of these replaces the wait before it. Public
 * methods that touch this state lock the link's mutex, and the private ones take no lock of their
 * own.
 */
#include "sim/navok/reader.h"

#include <algorithm>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"

namespace tessaro::sim {
namespace {

using navok_wire::Api;
using navok_wire::findTlv;
using navok_wire::joined;
using navok_wire::tlv;

// `reply` derives the ID of a response from these by dropping the top bit and adding one, so
// 0x8206 is answered by 0x0207.
enum HostMessage : std::uint16_t {
  kInit = 0x50,
  kGetDeviceInfo = 0x8000,
  kCancel = 0x8010,
  kCheckCard = 0x8100,
  kStartPrinting = 0x8108,
  kTerminalTime = 0x8114,
  kPrintPiece = 0x8116,
  kStartEmv = 0x8200,
  kSetAmount = 0x8206,
  kSelectApplication = 0x820C,
  kPin = 0x8214,
  kOnlineResult = 0x8218,
  kConfirmation = 0x822A,
  kIdentity = 0x822C,
  kGetCardData = 0x822E,
  kGetKsn = 0x8238,
};

enum ReaderMessage : std::uint16_t {
  kCheckCardResult = 0x0102,
  kRequestPrintPiece = 0x010A,
  kPrintResult = 0x010C,
  kRequestTime = 0x0110,
  kPrintEnd = 0x0118,
  kRequestApplication = 0x020A,
  kRequestPin = 0x0212,
  kTransactionResult = 0x0226,
  kRequestConfirmation = 0x0228,
  kCardData = 0x0230,
  kRequestIdentity = 0x0232,
  kRequestAmount = 0x0240,
  kLargeData = 0x0248,
  kInitResult = 0x5001,
};

enum CardStatus : std::uint8_t { kNoCard = 0x00, kInserted = 0x01, kSwiped = 0x02, kBadSwipe = 0xFE, kNoChip = 0xFF };
enum Outcome : std::uint8_t { kApproved = 0, kTerminated = 1, kDeclined = 2, kAmountCancelled = 3, kCardRemoved = 20 };

constexpr std::uint8_t kCommandNotSupported = 0x0D;
constexpr auto kPhaseTimeout = 120s;

Bytes cardStatus(CardStatus status) { return tlv(0xDF50, {status}); }
// Marks the message after which nothing more of the transaction follows: the result, or the data
// if that is sent later.
Bytes lastOfTransaction() { return tlv(0xDF8221, {0x01}); }

/// Format 0x54, with every field but track 3.
Bytes trackPacket(const NavokCard& card, ByteView ksn) {
  constexpr std::size_t kNameLength = 26;
  ByteWriter packet;
  packet.u8(0x54).u8(0).u8(0xFE).u8(card.number.size());
  // Six digits, four digits and the expiry are packed two to a byte, so the expiry needs an even
  // number of digits. The service code gets a leading zero for the same reason: three digits
  // become two bytes.
  packet.bytes(fromHex(card.number.substr(0, 6) + card.number.substr(card.number.size() - 4) + card.expiry).value());
  packet.text(padRight(card.name, kNameLength, ' ')).bytes(ksn).bytes(fromHex("0" + card.serviceCode).value());
  return packet.bytes(card.encryptedTrack1).bytes(card.encryptedTrack2).take();
}

/// The first six and the last four digits, with "F" for the rest and as a filler.
Bytes maskedNumber(const NavokCard& card) {
  std::string digits = card.number;
  // Needs at least ten digits, or the range would run backwards. Of 16 digits six become "F"; of
  // 15 five do, and the filler makes eight bytes again.
  std::fill(digits.begin() + 6, digits.end() - 4, 'F');
  return fromHex(digits.size() % 2 == 0 ? digits : digits + "F").value();
}

Bytes applicationNames(const NavokCard& card) {
  ByteWriter names;
  // The names share one TLV, each ended by a zero byte, which is what separates them.
  for (const std::string& name : card.applications) names.text(name).u8(0);
  return tlv(0xDF27, names.view());
}

Bytes ksns(ByteView ksn) { return joined({tlv(0xDF05, ksn), tlv(0xDF06, ksn), tlv(0xDF07, ksn)}); }

}  // namespace

NavokReader::NavokReader(AudioJack& jack) : link_(jack, [this](const Api& command) { serve(command); }) {}

void NavokReader::plug() { link_.modem().plug(); }

// Drops the timer, the open questions and the held data, so that nothing begun before is carried
// on after the next plugging in. The card and the settings stay.
void NavokReader::unplug() {
  link_.modem().unplug();
  const std::lock_guard lock(link_.mutex());
  link_.reset();
  phase_.cancel();
  steps_.clear();
  heldData_.clear();
  isWaitingForCard_ = false;
}

void NavokReader::configure(const std::function<void(NavokReaderSettings&)>& change) {
  const std::lock_guard lock(link_.mutex());
  change(settings_);
}

void NavokReader::setFaults(NavokLineFaults faults) {
  const std::lock_guard lock(link_.mutex());
  link_.faults = std::move(faults);
}

void NavokReader::setSignal(const NavokSignal& signal) {
  const std::lock_guard lock(link_.mutex());
  link_.signal = signal;
}

void NavokReader::insert(NavokCard card) {
  const std::lock_guard lock(link_.mutex());
  insertedCard_ = std::move(card);
  // Answers a check that is already waiting; otherwise the card stays until `checkCard` looks for
  // it.
  reportCard();
}

void NavokReader::removeCard() {
  const std::lock_guard lock(link_.mutex());
  insertedCard_.reset();
  // Open steps mean that a transaction is waiting for the host. Without one, the removal goes
  // unreported.
  if (!steps_.empty()) finish(kCardRemoved);
}

void NavokReader::swipe(const NavokCard& card) {
  const std::lock_guard lock(link_.mutex());
  // Built now, with the KSN of this moment, even if no check is waiting yet. A later swipe
  // replaces an unreported one.
  unreportedSwipe_ = joined({cardStatus(kSwiped), tlv(0xDF41, trackPacket(card, settings_.ksn))});
  reportCard();
}

void NavokReader::swipeBadly() {
  const std::lock_guard lock(link_.mutex());
  unreportedSwipe_ = cardStatus(kBadSwipe);
  reportCard();
}

void NavokReader::send(const Api& message, bool needsAcknowledgement) {
  const std::lock_guard lock(link_.mutex());
  link_.send(message, needsAcknowledgement);
}

void NavokReader::sendFrame(const navok_wire::Channel& frame) {
  const std::lock_guard lock(link_.mutex());
  link_.sendFrame(frame);
}

bool NavokReader::isWaitingForCard() const {
  const std::lock_guard lock(link_.mutex());
  return isWaitingForCard_;
}

std::vector<Api> NavokReader::messages() const {
  const std::lock_guard lock(link_.mutex());
  return link_.messages;
}

std::vector<Api> NavokReader::messages(std::uint16_t id) const {
  auto matching = messages();
  // Filters a copy, so the record itself stays whole and the lock is not held meanwhile.
  std::erase_if(matching, [id](const Api& message) { return message.id != id; });
  return matching;
}

std::vector<navok_wire::Channel> NavokReader::frames() const {
  const std::lock_guard lock(link_.mutex());
  return link_.frames;
}

void NavokReader::forgetPastMessages() {
  {
    const std::lock_guard lock(link_.mutex());
    link_.messages.clear();
    link_.frames.clear();
    printed_.clear();
  }
  // The modem guards its own record, so this needs no lock of the link.
  link_.modem().forgetHeard();
}

std::vector<Bytes> NavokReader::printed() const {
  const std::lock_guard lock(link_.mutex());
  return printed_;
}

void NavokReader::serve(const Api& command) {
  // Data still held from the last transaction goes out before the response to a new command, and
  // before that command can reuse the timer.
  sendHeldData();
  // Works on a copy, so the function survives if it changes the settings while it runs.
  if (const auto intercept = settings_.intercept; intercept && intercept(command)) return;
  switch (command.id) {
    case kInit:
      // Does not fit the rule of `reply`, which would turn 0x50 into 0x51 instead of 0x5001.
      return link_.send({kInitResult, joined({tlv(0xD3, settings_.productID),
                                              tlv(0xDF3A, ByteWriter{}.u16be(settings_.receiveBlockSize).take())})});
    case kGetDeviceInfo:
      return reply(command, joined({tlv(0xD3, settings_.productID), tlv(0xD7, asBytes("8.20")), tlv(0xD9, {0x48, 0x00}),
                                    tlv(0xDA, {0x00}), ksns(settings_.ksn)}));
    case kGetKsn:
      return reply(command, ksns(settings_.ksn));
    case kCheckCard:
      return checkCard(command);
    case kCancel:
      return cancel(command);
    case kGetCardData:
      reply(command);
      // The data follows the response as a message of its own, and is empty when no card is
      // inserted.
      return link_.send({kCardData, insertedCard_ ? tlv(0xDF46, tlv(0xC4, maskedNumber(*insertedCard_))) : Bytes()},
                        true);
    case kStartEmv:
      return startTransaction(command);
    case kSetAmount:
    case kTerminalTime:
    case kSelectApplication:
    case kPin:
    case kIdentity:
    case kConfirmation:
    case kOnlineResult:
      return takeAnswer(command);
    case kStartPrinting:
      reply(command);
      // The reader asks for the pieces one by one, beginning with 0; `takePrintPiece` asks for the
      // rest.
      return link_.send({kRequestPrintPiece, tlv(0xDF1B, {0x00})}, true);
    case kPrintPiece:
      return takePrintPiece(command);
    default:
      // Uses the ID that the response would have had, with a status and no data.
      return link_.send({.id = static_cast<std::uint16_t>((command.id & 0x7FFF) + 1), .status = kCommandNotSupported});
  }
}

void NavokReader::reply(const Api& command, Bytes data) {
  link_.send({static_cast<std::uint16_t>((command.id & 0x7FFF) + 1), std::move(data)});
}

// Abandons an open transaction without a result, then waits for a card until the timeout.
void NavokReader::checkCard(const Api& command) {
  reply(command, tlv(0xDF0E, findTlv(command.data, 0xDF0E).value_or(Bytes{0x03})));
  steps_.clear();
  isWaitingForCard_ = true;
  // The timeout is in decimal digits, so 0x30 means 30 seconds. A missing or unreadable one counts
  // as zero.
  const std::chrono::seconds timeout(fromBcd(findTlv(command.data, 0xDF60).value_or(Bytes())).value_or(0));
  phase_ = link_.after(timeout, [this] {
    // The flag is tested again because `cancel` clears it but leaves the timer running; the timer
    // then sends nothing.
    if (std::exchange(isWaitingForCard_, false)) link_.send({kCheckCardResult, cardStatus(kNoCard)}, true);
  });
  // A card that is already in, or a swipe not yet reported, ends the check at once and stops the
  // timer.
  reportCard();
}

void NavokReader::reportCard() {
  if (!isWaitingForCard_ || (!insertedCard_ && !unreportedSwipe_)) return;
  isWaitingForCard_ = false;
  phase_.cancel();
  const auto swipe = std::exchange(unreportedSwipe_, std::nullopt);
  // A swipe goes before an inserted card. Without a swipe there must be a card, by the test at the
  // top, so it can be read here.
  link_.send({kCheckCardResult, swipe ? *swipe : cardStatus(insertedCard_->hasReadableChip ? kInserted : kNoChip)},
             true);
}

void NavokReader::cancel(const Api& command) {
  const Bytes named = findTlv(command.data, 0xDF59).value_or(Bytes());
  // The host names the command to cancel, and the response repeats that name.
  const auto id = ByteReader(named).u16be();
  reply(command, joined({tlv(0xDE, {0x00}), tlv(0xDF59, named)}));
  // Ends the check with no result beyond the response.
  if (id == kCheckCard) isWaitingForCard_ = false;
  // A question is cancelled by naming the command that would have answered it, and only while it
  // is the one being asked. Naming 0x8206 cancels the amount; another pending answer terminates
  // the transaction.
  if (!steps_.empty() && id == steps_.front().answer) finish(id == kSetAmount ? kAmountCancelled : kTerminated);
}

void NavokReader::startTransaction(const Api& command) {
  reply(command);
  isWaitingForCard_ = false;
  // The configured failure comes before the look at the card, so it applies with no card inserted
  // too.
  if (settings_.failsWith) return finish(*settings_.failsWith);
  if (!insertedCard_) return finish(kCardRemoved);
  steps_.clear();
  // The start command may bring the amount and the time itself. If it has both, and one
  // application and no extra questions are set, only the online request remains.
  if (!findTlv(command.data, 0x9F02)) steps_.push_back({kRequestAmount, kSetAmount});
  if (!findTlv(command.data, 0xDF04)) steps_.push_back({kRequestTime, kTerminalTime});
  if (insertedCard_->applications.size() > 1)
    steps_.push_back({kRequestApplication, kSelectApplication, applicationNames(*insertedCard_)});
  if (settings_.asksForPin) steps_.push_back({kRequestPin, kPin});
  if (settings_.asksForIdentity) steps_.push_back({kRequestIdentity, kIdentity});
  if (settings_.asksForConfirmation) steps_.push_back({kRequestConfirmation, kConfirmation});
  // Comes last in each transaction, and its answer leads to `decide`, so `askNext` does not meet
  // an empty list.
  steps_.push_back({kLargeData, kOnlineResult, tlv(0xDF3B, settings_.onlineRequest)});
  askNext();
}

void NavokReader::askNext() {
  // The step stays in the list until it is answered, which is how `takeAnswer` and `cancel` know
  // what is open.
  link_.send({steps_.front().request, steps_.front().data}, true);
  // Replaces the previous question's timer, so each question gets the full 120 seconds.
  phase_ = link_.after(kPhaseTimeout, [this] { finish(kTerminated); });
}

void NavokReader::takeAnswer(const Api& command) {
  reply(command);
  // An answer that nobody is waiting for has had its response above, but does not move the
  // transaction.
  if (steps_.empty() || steps_.front().answer != command.id) return;
  // Judged by its own contents, before the test for a refusal below. A missing field counts as an
  // empty result.
  if (command.id == kOnlineResult) return decide(findTlv(command.data, 0xDF3B).value_or(Bytes()));
  if (findTlv(command.data, 0xDE) == Bytes{0x01}) return finish(kTerminated);
  steps_.pop_front();
  askNext();
}

void NavokReader::decide(ByteView onlineResult) {
  // A missing tag 8A counts as "00", so an empty result is not refused here but gets the reversal
  // below. "05" is declined without data, and "00" is approved unless the card declines.
  const bool isRefused = findTlv(onlineResult, 0x8A).value_or(toBytes("00")) != toBytes("00");
  if (isRefused) return finish(kDeclined);
  if (onlineResult.empty() || settings_.cardDeclines) return finish(kDeclined, tlv(0xDF3D, settings_.reversalData));
  finish(kApproved, tlv(0xDF3C, settings_.batchData));
}

void NavokReader::finish(std::uint8_t result, Bytes data) {
  // Clearing the steps first keeps a later card removal or cancel from ending the transaction a
  // second time.
  steps_.clear();
  phase_.cancel();
  if (!data.empty() && settings_.sendsDataAfterResult) {
    // This result lacks the closing mark, because the data is still to come and will carry it.
    link_.send({kTransactionResult, tlv(0xDF2A, {result})}, true);
    heldData_ = std::move(data);
    // The next command may come sooner than this second and send the data itself.
    phase_ = link_.after(1s, [this] { sendHeldData(); });
    return;
  }
  if (!data.empty()) link_.send({kLargeData, std::move(data)}, true);
  // Here the data, if there is any, has gone ahead, so the result closes the transaction.
  link_.send({kTransactionResult, joined({tlv(0xDF2A, {result}), lastOfTransaction()})}, true);
}

void NavokReader::sendHeldData() {
  // Taking the data out leaves nothing for a second call, whether from the timer or from the next
  // command.
  if (!heldData_.empty()) link_.send({kLargeData, joined({std::exchange(heldData_, {}), lastOfTransaction()})}, true);
}

void NavokReader::takePrintPiece(const Api& command) {
  reply(command);
  printed_.push_back(findTlv(command.data, 0xDF1C).value_or(Bytes()));
  const Bytes index = findTlv(command.data, 0xDF8222).value_or(Bytes());
  // Compares the piece's index with the last one. With a last index of 2, pieces 0 and 1 lead to
  // requests for 1 and 2, and piece 2 ends the printing. A piece without a one-byte index ends it
  // too.
  if (index.size() == 1 && index != findTlv(command.data, 0xDF8223)) {
    const Bytes request = tlv(0xDF8222, {static_cast<std::uint8_t>(index[0] + 1)});
    phase_ = link_.after(settings_.printPause, [this, request] { link_.send({kRequestPrintPiece, request}, true); });
    return;
  }
  link_.send({kPrintResult, tlv(0xDF52, {0x00})}, true);
  link_.send({kPrintEnd, tlv(0xDF8216, {0x00})}, true);
}

}  // namespace tessaro::sim
