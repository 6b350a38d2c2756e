/*
 * Plays the reader's end of the MPI wire for tests. Bytes from the host are cut into commands,
 * each is recorded, and all but card status join a queue that is answered strictly from the front.
 * Methods that stand for the cardholder or script the reader change state inside `perform`, and
 * those that can unblock the front command then run the queue again. A command without an answer
 * stays at the front and holds up the rest. Events skip the queue, so they can reach the host
 * while a command waits.
 */
#include "sim/melvo/reader.h"

#include <algorithm>
#include <array>

#include "sim/kit/oracle.h"
#include "tessaro/core/encoding.h"

namespace tessaro::sim {
namespace {

using mpi::Command;
using mpi::concat;
using mpi::Reply;
using mpi::tlv;

// The high byte of a command code. A waiting command of this class is one that an abort can end:
// 0xDEC1 >> 8 is 0xDE.
constexpr std::uint8_t kTransactionClass = 0xDE;

// P1 of the card status command.
constexpr std::uint8_t kWantsEvents = 0x01;
constexpr std::uint8_t kWantsAnswerToReset = 0x02;
constexpr std::uint8_t kWantsTrack2 = 0x08;

// The two bytes of a card status.
constexpr std::uint8_t kCardPresent = 0x01;
constexpr std::uint8_t kChipWorks = 0x02;
constexpr std::uint8_t kSwipedWithTrack2 = 0x05;

/// Commands that change nothing that is modelled here, and get an empty success.
constexpr std::array<std::uint16_t, 19> kAcknowledged{
    mpi::kSystemLog, mpi::kSpool, 0xD061, 0xD0C0, 0xD0D0, 0xD0D1, 0xD204, 0xD25A, 0xD2B0, 0xD2D2,
    0xDE01,          0xDE02,      0xDEC2, 0xEEE1, 0xEEE2, 0xEEE3, 0xEEE4, 0xEEE5, 0xEEE6};

// The status stays at its default, `kSuccess`.
Reply responseData(std::initializer_list<Bytes> objects) { return {tlv(0xE1, concat(objects))}; }

Bytes versioned(std::uint32_t tag, const std::string& identifier, const std::string& version) {
  return tlv(tag, concat({tlv(0xDF0D, identifier), version.empty() ? Bytes{} : tlv(0xDF7F, version)}));
}

// The map sorts the objects by identifier, whatever order the profile lists them in.
Reply versionList(const std::map<std::string, std::string>& versions) {
  Bytes list;
  for (const auto& [identifier, version] : versions) append(list, versioned(0xED, identifier, version));
  return responseData({list});
}

}  // namespace

// The base is built before the members, so the accessory is read before the profile is moved from.
MelvoReader::MelvoReader(MelvoProfile profile) : Accessory(profile.accessory), profile_(std::move(profile)) {}

// The waiting start is ended by hand so that its reply precedes the card event, and so that it
// ends even while held. A contactless start further back finds the card in the slot when its turn
// comes.
void MelvoReader::insertCard(const MelvoCard& card) {
  perform([&] {
    inSlot_ = card;
    endIfWaiting(mpi::kStartContactless, mpi::kCardWasDipped);
    reportCard();
    answerInOrder();
  });
}

// Chip commands wait here only while they are held, as `execute` replies at once. The loop ends a
// start first, and then a continuation that has moved up to the front behind it.
void MelvoReader::removeCard() {
  perform([&] {
    inSlot_.reset();
    transaction_.reset();
    reportCard();
    for (const auto code : {mpi::kStartTransaction, mpi::kContinueTransaction}) endIfWaiting(code, mpi::kNoCard);
    answerInOrder();
  });
}

// Sends no event. With a card in the slot as well, a contactless start is answered as dipped and
// the tapped card stays in the field.
void MelvoReader::tapCard(const MelvoCard& card) {
  perform([&] {
    inField_ = card;
    answerInOrder();
  });
}

// The card is passed to the event but not kept, so a contactless start that comes later knows
// nothing of the swipe.
void MelvoReader::swipeCard(const MelvoCard& card) {
  perform([&] {
    endIfWaiting(mpi::kStartContactless, mpi::kCardWasSwiped);
    reportCard(&card);
    answerInOrder();
  });
}

void MelvoReader::pressKey(std::uint8_t key) { sendEvent(tlv(0xE1, tlv(0xDFA205, Bytes{key}))); }

void MelvoReader::reportBattery(std::uint8_t status) { sendEvent(tlv(0xE1, tlv(0xDFA209, Bytes{status}))); }

void MelvoReader::reportStatus(std::uint8_t code, std::optional<std::string_view> text) {
  sendEvent(tlv(0xE6, concat({tlv(0xC3, Bytes{code}), text ? tlv(0xC4, *text) : Bytes{}})));
}

void MelvoReader::scanBarcode(std::string_view code) { sendEvent(tlv(0xE1, tlv(0xDFAB01, code))); }

// Also called from `reportCard` inside another `perform`, so `perform` has to allow nesting.
void MelvoReader::sendEvent(Bytes body, std::uint16_t status) {
  perform([&] { send(mpi::frames({std::move(body), status, true}, maxBody_)); });
}

// 0 becomes 1, as a chain of empty frames would never carry the body, and 1000 becomes 252.
void MelvoReader::chainReplies(std::size_t maxBody) {
  perform([&] { maxBody_ = std::clamp<std::size_t>(maxBody, 1, mpi::kMaxFrameBody); });
}

// Runs the queue because the reply may be meant for a command that already waits, such as a
// contactless start without a card.
void MelvoReader::answerNext(std::uint16_t code, Reply reply) {
  perform([&] {
    scripted_[code].push_back(std::move(reply));
    answerInOrder();
  });
}

void MelvoReader::hold(std::uint16_t code) {
  perform([&] { held_.insert(code); });
}

void MelvoReader::release(std::uint16_t code) {
  perform([&] {
    held_.erase(code);
    answerInOrder();
  });
}

std::vector<Command> MelvoReader::commands() const {
  return perform([&] { return commands_; });
}

void MelvoReader::forgetCommands() {
  perform([&] {
    commands_.clear();
    displayed_.clear();
  });
}

// Filters the copy that the other overload returns, so the record itself stays whole.
std::vector<Command> MelvoReader::commands(std::uint16_t code) const {
  auto matching = commands();
  std::erase_if(matching, [&](const Command& command) { return command.code != code; });
  return matching;
}

std::optional<std::uint16_t> MelvoReader::waitingCommand() const {
  return perform([&] { return unanswered_.empty() ? std::nullopt : std::optional(unanswered_.front().code); });
}

int MelvoReader::badFrames() const {
  return perform([&] { return decoder_.badFrames(); });
}

bool MelvoReader::cardEventsAreOn() const {
  return perform([&] { return (cardEventFlags_ & kWantsEvents) != 0; });
}

std::vector<std::string> MelvoReader::displayedTexts() const {
  return perform([&] { return displayed_; });
}

// The bytes hold decimal digits as hex, so 20 01 01 and 00 00 00 read "200101 000000".
std::string MelvoReader::clock() const {
  return perform([&] { return toHexUpper(date_) + " " + toHexUpper(time_); });
}

std::optional<Bytes> MelvoReader::file(const std::string& name) const {
  return perform([&] { return files_.contains(name) ? std::optional(files_.at(name)) : std::nullopt; });
}

// The selection is kept by name, so a file that is already selected is read with its new contents.
void MelvoReader::setFile(const std::string& name, Bytes contents) {
  perform([&] { files_[name] = std::move(contents); });
}

// One delivery may hold several commands or only part of one; the decoder keeps the remainder for
// the next call.
void MelvoReader::didReceive(const std::string& /*protocol*/, ByteView bytes) {
  decoder_.append(bytes);
  while (auto command = decoder_.next()) {
    commands_.push_back(*command);
    if (command->code == mpi::kCardStatus) {
      switchCardEvents(*command);
    } else {
      unanswered_.push_back(std::move(*command));
      answerInOrder();
    }
  }
}

// Drops what belongs to the session, including a half-received command that would otherwise run
// into the next session's bytes. Cards, files, the clock, scripts, holds and the record of
// commands outlast it.
void MelvoReader::sessionDidClose(const std::string& /*protocol*/) {
  decoder_.reset();
  unanswered_.clear();
  transaction_.reset();
  selectedFile_.reset();
  cardEventFlags_ = 0;
}

void MelvoReader::answerInOrder() {
  while (!unanswered_.empty()) {
    // Asked before looking for an abort, so a command that can be answered keeps its own reply.
    // With no card, a queue of 0xDEC1 and 0xD0FF gives 0x9F41 for the first and then 0x9000 for
    // the abort.
    auto reply = answer(unanswered_.front());
    const bool isAborted = unanswered_.front().code >> 8 == kTransactionClass &&
                           std::ranges::count(unanswered_, mpi::kAbort, &Command::code) > 0;
    if (!reply && isAborted) reply = Reply{.status = mpi::kAborted};
    if (!reply) return;
    finishFirst(*reply);
  }
}

// The address is read before the pop destroys the command, since the reply has to carry the same
// one.
void MelvoReader::finishFirst(const Reply& reply) {
  const std::uint8_t nad = unanswered_.front().nad;
  unanswered_.pop_front();
  send(mpi::frames(reply, maxBody_, nad));
}

// Looks at the front command alone. An empty queue gives no code and so matches nothing.
void MelvoReader::endIfWaiting(std::uint16_t code, std::uint16_t status) {
  if (waitingCommand() == code) finishFirst({.status = status});
}

// No value means "wait", not failure. A hold is checked first, so a scripted reply also stays back
// until the release. A scripted reply bypasses `execute`, and leaves a tapped card in the field.
std::optional<Reply> MelvoReader::answer(const Command& command) {
  if (held_.contains(command.code)) return std::nullopt;
  if (auto& script = scripted_[command.code]; !script.empty()) {
    Reply reply = std::move(script.front());
    script.pop_front();
    return reply;
  }
  if (command.code != mpi::kStartContactless) return execute(command);
  if (inSlot_) return Reply{.status = mpi::kCardWasDipped};
  // Takes the card out of the field, so one tap serves one start, even if that start is refused
  // for bad data.
  const auto tapped = std::exchange(inField_, std::nullopt);
  return tapped ? std::optional(start(*tapped, command)) : std::nullopt;
}

// Replies to every code at once; waiting is decided in `answer`.
Reply MelvoReader::execute(const Command& command) {
  switch (command.code) {
    case mpi::kResetDevice:
      return command.p1 == 0 ? softwareInfo() : Reply{};
    case mpi::kGetConfiguration:
      return versionList(profile_.configurationVersions);
    case mpi::kGetDeviceInfo:
      return versionList(profile_.capabilities);
    case mpi::kSystemClock:
      return systemClock(command);
    case mpi::kBatteryStatus:
      return responseData(
          {tlv(0xDFA209, Bytes{profile_.batteryStatus}), tlv(0xDFA20A, Bytes{profile_.batteryPercentage})});
    case mpi::kP2peStatus:
      return responseData({tlv(0xDFAE01, Bytes{profile_.p2peStatus})});
    case mpi::kOnlinePin:
      return responseData({tlv(0xDFAE04, profile_.pinBlock), tlv(0xDFAE05, profile_.pinKsn)});
    case mpi::kDisplayText:
      displayed_.push_back(toText(command.data));
      return {};
    case mpi::kSelectFile:
      return selectFile(command);
    case mpi::kReadBinary:
      return readBinary(command);
    case mpi::kStreamBinary:
      return streamBinary(command);
    case mpi::kStartTransaction:
      // A card whose chip does not work is treated like an empty slot.
      return inSlot_ && inSlot_->chipWorks ? start(*inSlot_, command) : Reply{.status = mpi::kNoCard};
    case mpi::kContinueTransaction:
      return continueTransaction(command);
    case mpi::kAbort:
      transaction_.reset();
      return {};
    default:
      return {.status = std::ranges::count(kAcknowledged, command.code) > 0 ? mpi::kSuccess : mpi::kUnknownCommand};
  }
}

// The flags are stored first, since `reportCard` decides by them whether to send and what to
// include.
void MelvoReader::switchCardEvents(const Command& command) {
  cardEventFlags_ = command.p1;
  if (profile_.answersCardStatus) send(mpi::frames({}));
  if (inSlot_) reportCard();
}

void MelvoReader::reportCard(const MelvoCard* swiped) {
  if (!cardEventsAreOn()) return;
  const bool hasChip = inSlot_ && inSlot_->chipWorks;
  // 0 for an empty slot, 1 for a card without a working chip, 3 for one with it.
  const std::uint8_t slot = (inSlot_ ? kCardPresent : 0) | (hasChip ? kChipWorks : 0);
  Bytes objects = tlv(0x48, Bytes{slot, swiped ? kSwipedWithTrack2 : std::uint8_t{0}});
  if (hasChip && (cardEventFlags_ & kWantsAnswerToReset) != 0) append(objects, tlv(0x63, hex("3B 65 00 00 20 63 CB")));
  if (swiped) {
    append(objects, concat({tlv(0xDFAE02, swiped->sredData), tlv(0xDFAE03, swiped->sredKsn)}));
    if ((cardEventFlags_ & kWantsTrack2) != 0) append(objects, tlv(0xDFAE22, swiped->maskedTrack2()));
  }
  sendEvent(tlv(0xE1, objects));
}

// An earlier transaction is dropped even if this start is refused. The amount (9F02) and currency
// (5F2A) must both be there. Only a card that decides to go online leaves a transaction behind,
// with copies of the card and the command for the continuation to use.
Reply MelvoReader::start(const MelvoCard& card, const Command& command) {
  transaction_.reset();
  if (!command.find(0x9F02) || !command.find(0x5F2A)) return {.status = mpi::kBadData};
  if (card.startStatus == mpi::kSuccess && card.firstDecision == MelvoCard::Decision::goOnline) {
    transaction_ = Transaction{card, command};
  }
  return answerStart(card, command);
}

Reply MelvoReader::continueTransaction(const Command& command) {
  // Taken out, so a transaction can be continued once. A second attempt gets `kNotAllowedNow` with
  // a card in the slot, and `kNoCard` without.
  const auto transaction = std::exchange(transaction_, std::nullopt);
  if (!transaction) return {.status = inSlot_ ? mpi::kNotAllowedNow : mpi::kNoCard};
  return answerContinuation(transaction->card, transaction->start, command);
}

Reply MelvoReader::softwareInfo() const {
  return responseData({tlv(0x9F1E, profile_.accessory.serialNumber),
                       versioned(0xEF, profile_.mpiType, profile_.mpiVersion),
                       versioned(0xEF, profile_.osType, profile_.osVersion)});
}

Reply MelvoReader::systemClock(const Command& command) {
  if (command.data.empty()) return responseData({tlv(0x9A, date_), tlv(0x9F21, time_)});
  const Bytes date = command.find(0x9A).value_or(Bytes{});
  const Bytes time = command.find(0x9F21).value_or(Bytes{});
  // A missing object counts as empty and fails here too. Both sizes are checked before either
  // value is stored, so a refusal leaves the clock as it was.
  if (date.size() != date_.size() || time.size() != time_.size()) return {.status = mpi::kBadData};
  date_ = date;
  time_ = time;
  return {};
}

// For an upload the file is created or emptied. The old selection goes first, so a failed select
// leaves no file selected.
Reply MelvoReader::selectFile(const Command& command) {
  const std::string name = toText(command.data);
  const bool forUpload = command.p1 == 1;
  selectedFile_.reset();
  if (forUpload && !name.empty()) files_[name].clear();
  if (!files_.contains(name)) return {.status = mpi::kFileNotFound};
  selectedFile_ = name;
  // Three bytes, so a file of 300 bytes reports 00 01 2C.
  const Bytes size = ByteWriter{}.bigEndian(files_[name].size(), 3).take();
  return {tlv(0x6F, concat({tlv(0x80, size), tlv(0x84, name)}))};
}

// The top bit of P1 announces a third offset byte in the data. P1 0x81, P2 0x02 and data 0x03 give
// offset 0x010203; P1 0x01 and P2 0x00 without data give 256.
Reply MelvoReader::readBinary(const Command& command) const {
  if (!selectedFile_) return {.status = mpi::kNotAllowedNow};
  const bool isLongOffset = (command.p1 & 0x80) != 0;
  if (!command.le || command.data.size() != (isLongOffset ? 1u : 0u)) return {.status = mpi::kBadData};
  std::size_t offset = (command.p1 & 0x7F) << 8 | command.p2;
  if (isLongOffset) offset = offset << 8 | command.data[0];
  const auto piece = slice(files_.at(*selectedFile_), offset, *command.le);
  return piece ? Reply{toBytes(*piece)} : Reply{.status = mpi::kBadData};
}

Reply MelvoReader::streamBinary(const Command& command) {
  if (!selectedFile_) return {.status = mpi::kNotAllowedNow};
  Bytes& contents = files_[*selectedFile_];
  // Cuts the file at the given offset, so whatever followed is lost: 3 bytes streamed at offset 4
  // into a file of 10 leave 7. A missing offset counts as 0 and replaces everything.
  contents.resize(command.number(0xDFA301));
  append(contents, command.streamed);
  return {};
}

}  // namespace tessaro::sim
