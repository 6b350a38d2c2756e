/*
 * Plays the reader's side of the link. Bytes arrive in didReceive, which cuts them into frames,
 * records each command and posts the reply to the loop after a short delay. A start command gets
 * no such reply: it stores the amount, and the card data goes out once a customer is waiting too
 * and the card timer has run. Finish commands are answered for the customer who came last, and
 * file commands build a draft that becomes a file when it is closed.
 */
#include "sim/ulmepay/reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "sim/kit/oracle.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/crypto/digest.h"

namespace tessaro::sim {
namespace {

constexpr auto kAnswerDelay = 50ms;
constexpr auto kCustomerDelay = 1s;

// The length counts the payload and the check byte, and the check is the XOR of the payload alone:
// A0 02 becomes 00 03 A0 02 A2.
Bytes framed(ByteView payload) {
  std::uint8_t check = 0;
  for (const std::uint8_t byte : payload) check ^= byte;
  return ByteWriter{}.bigEndian(payload.size() + 1, 2).bytes(payload).u8(check).take();
}

Bytes ok(ByteView data = {}) { return ByteWriter{}.u16be(0).bytes(data).take(); }

// The value is hex text, so its length in bytes is half its digits: tag 95 with "0000008000" gives
// 95 05 0000008000.
std::string item(std::string_view tag, std::string_view value) {
  return fmt::format("{}{:02X}{}", tag, value.size() / 2, value);
}

std::string nameIn(ByteView bytes) { return std::string(trimmed(asText(bytes), {"\0", 1})); }

bool holds(ByteView bytes, std::string_view digits) { return !std::ranges::search(bytes, hex(digits)).empty(); }

}  // namespace

CastlesReader::CastlesReader()
    : Accessory({.name = "MP200", .manufacturer = "Castles", .protocolStrings = {"com.castles.protocolCastles"}}) {}

CastlesReader::~CastlesReader() { shutDown(); }

void CastlesReader::present(Customer customer) {
  perform([&] {
    customers_.push_back(std::move(customer));
    awaitCustomer();
  });
}

void CastlesReader::forgetCustomers() {
  perform([&] { customers_.clear(); });
}

void CastlesReader::sendReply(ByteView payload) { send(framed(payload)); }

void CastlesReader::repeatCardReply() {
  perform([&] { sendReply(cardReply()); });
}

std::vector<Bytes> CastlesReader::commands() const {
  return perform([&] { return commands_; });
}

Bytes CastlesReader::commandCodes() const {
  Bytes codes;
  for (const Bytes& command : commands()) codes.push_back(command.front());
  return codes;
}

void CastlesReader::clearCommands() {
  perform([&] { commands_.clear(); });
}

void CastlesReader::setFile(std::string name, Bytes contents) {
  perform([&] { files_[name] = std::move(contents); });
}

std::optional<Bytes> CastlesReader::file(const std::string& name) const {
  return perform([&] { return files_.contains(name) ? std::optional(files_.at(name)) : std::nullopt; });
}

void CastlesReader::refuseWriteAt(std::size_t offset) {
  perform([&] { refusedOffset_ = offset; });
}

void CastlesReader::didReceive(const std::string& /*protocol*/, ByteView bytes) {
  append(pending_, bytes);
  while (pending_.size() >= 2) {
    const std::ptrdiff_t size = 2 + (pending_[0] << 8 | pending_[1]);
    if (std::ssize(pending_) < size) return;
    const Bytes frame(pending_.begin(), pending_.begin() + size);
    pending_.erase(pending_.begin(), pending_.begin() + size);
    // A frame without a payload is recorded as a single zero, so that a command has a first byte
    // to read. Framed again it differs from what came, so it is refused below.
    const Bytes command = size > 3 ? Bytes(frame.begin() + 2, frame.end() - 1) : Bytes{0};
    commands_.push_back(command);
    const auto reply = framed(command) == frame ? answer(command) : hex("B002");
    if (reply) loop().postAfter(kAnswerDelay, [this, reply] { sendReply(*reply); }, {this});
  }
}

// Drops what belongs to the old session, so no late reply reaches the next one. Customers still in
// the queue and files stay.
void CastlesReader::sessionDidClose(const std::string& /*protocol*/) {
  pending_.clear();
  awaitedAmount_.reset();
  cardArrival_.cancel();
  loop().cancel(this);
}

std::optional<Bytes> CastlesReader::answer(const Bytes& command) {
  switch (command[0]) {
    case 0x6A:
      // Behind the command code, the transaction type and the amount's own tag and length.
      awaitedAmount_ = toBytes(slice(command, 7, 6).value());
      // Ends an earlier start's pending card, as awaitCustomer does nothing while one is pending.
      cardArrival_.cancel();
      awaitCustomer();
      return std::nullopt;
    case 0x65:
      awaitedAmount_.reset();
      cardArrival_.cancel();
      return hex("A002");
    case 0x6B:
    case 0x6C:
    case 0x70:
      return answerFinish(command);
    case 0xF2:
      return ok(ByteWriter{}.text("CASTLES MP200           0123456789ABCDEF1.0     2.1     ").u8(1).u8(87).view());
    default:
      return answerFileCommand(command);
  }
}

Bytes CastlesReader::answerFinish(const Bytes& command) const {
  if (customer_.finishReply) return *customer_.finishReply;
  // In EMV data, 8A is the response code and 30 30 its value for approval.
  const bool isApproved = holds(command, "8A023030");
  if (command[0] == 0x6C) return ok();
  if (command[0] == 0x70) return hex(isApproved ? "44" : "45");
  return hex(fmt::format("{} 9F2701{} 9F2608A1A2A3A4A5A6A7A8 {}", isApproved ? "42" : "43", isApproved ? "40" : "00",
                         item("DFAE02", kEncryptedTrack)));
}

Bytes CastlesReader::answerFileCommand(const Bytes& command) {
  ByteReader reader(ByteView(command).subspan(1));
  if (command[0] == 0x84) {
    const auto found = files_.find(nameIn(reader.rest()));
    return found == files_.end() ? hex("C001") : ok(platform::crypto::md5(found->second));
  }
  // The byte is read only for A1, since A3 needs the reader still at its block number.
  if (command[0] == 0xA1 && reader.u8() == 1) {
    draftName_ = nameIn(reader.rest());
    draft_.clear();
  }
  if (command[0] == 0xA3) {
    // The block number times 256 must equal what has been written: block 2 is accepted at 512
    // bytes. So a block before the last has to hold 256.
    if (reader.u16be().value() * 256U != draft_.size() || draft_.size() == refusedOffset_) return hex("C002");
    append(draft_, reader.rest());
  }
  if (command[0] == 0xA4) files_[draftName_] = std::exchange(draft_, {});
  return ok();
}

void CastlesReader::awaitCustomer() {
  // Called from both sides, as either the customer or the start command may come first.
  if (!awaitedAmount_ || customers_.empty() || cardArrival_.isPending()) return;
  customer_ = std::move(customers_.front());
  customers_.pop_front();
  cardArrival_ = loop().postAfter(kCustomerDelay, [this] {
    // Kept apart from the awaited amount, which is cleared, so repeatCardReply can build the same
    // reply again.
    amount_ = *std::exchange(awaitedAmount_, std::nullopt);
    sendReply(cardReply());
  });
}

Bytes CastlesReader::cardReply() const {
  struct Read {
    std::uint8_t code;
    std::string_view entryMode;
  };
  constexpr std::array<Read, 6> kReads{
      {{0x42, "05"}, {0x52, "05"}, {0x54, "07"}, {0x53, "90"}, {0x53, "01"}, {0x53, "80"}}};
  if (customer_.startReply) return *customer_.startReply;

  // The table follows the order of Entry, so the two change together. Swipe, keyed and fallback
  // share code 53 and differ in the entry mode.
  const Read read = kReads.at(static_cast<std::size_t>(customer_.entry));
  std::string tags = item("9F02", toHexUpper(amount_)) + item("9F39", read.entryMode) + item("5F24", "281231") +
                     item("5F20", toHexUpper(asBytes(kHolder))) + item("DFAE5A", "476173FFFFFF0119") +
                     item("DFAE02", kEncryptedTrack) + item("DFAE03", "FFFF9876543210E00001");
  // Relies on chip, quick chip and contactless being first in Entry.
  if (customer_.entry <= Entry::contactless) {
    tags += item("9F08", "0002") + item("95", "0000008000") + item("9F34", "420300") +
            item("9F26", "0102030405060708") + item("DFAE04", kPinBlock) + item("DFAE05", "FFFF9876543210E00002");
  }
  return ByteWriter{}.u8(customer_.code.value_or(read.code)).bytes(hex(tags)).take();
}

}  // namespace tessaro::sim
