/*
 * Builds the byte sequences of the pad's commands, each a four-byte header, a two-byte length and
 * the data. Most structured data is a run of tag-length-value fields inside one common template,
 * while file chunks and display rows have layouts of their own. Builders whose input may not fit
 * return nothing instead of a shortened command, and the caller has to check for that before
 * sending.
 */
#include "tessaro/derarevi/pinpad/bluepad50/commands.h"

#include "tessaro/core/ber.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/derarevi/model/saturating.h"
#include "tessaro/derarevi/pinpad/chip_data.h"
#include "tessaro/melvo/commands.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/documents/charset.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::derarevi::Bluepad50Commands {

namespace {

using Type = Bluepad50Command::Type;
using platform::Charset;

constexpr ber::Tag kCommandTemplate = 0xE0;
constexpr std::int64_t kRefund = 2;
constexpr std::size_t kMostDataBytes = 0xFFFF;
constexpr std::size_t kMostDisplayBytes = 0xFF;
constexpr std::size_t kLargestOffset = 0xFFFFFF;

/// The header is CLA, INS, P1 and P2.
Bluepad50Command command(Type type, std::uint32_t header, ByteView data = {}) {
  // The length is written even when there is no data. Starting a file load for template 0x01 gives
  // 00 A4 00 00, then 00 01, then 01. The length has two bytes, so callers must keep the data
  // within 65535.
  return {type, ByteWriter{}.u32be(header).u16be(data.size()).bytes(data).take()};
}

Bytes inTemplate(ByteView field) { return ber::encode(kCommandTemplate, field); }

Bytes dateAndTime(platform::WallTime time) {
  return ByteWriter{}
      .bytes(ber::encode(0x9A, melvo::packedDate(time)))
      .bytes(ber::encode(0x9F21, melvo::packedTime(time)))
      .take();
}

std::optional<Bytes> converted(std::string_view text, Charset charset) {
  // A character that the charset lacks makes the whole text fail, so the builders that use it
  // return no command.
  auto bytes = platform::encodeText(text, charset);
  if (!bytes) platform::console::write("buffer conversion failed");
  return bytes;
}

std::optional<Bytes> isoCode(const std::string& code) {
  // Three digits need a leading zero to fill whole bytes: "826" becomes 08 26. Codes of any other
  // length, or with letters, are refused.
  return code.size() == 3 && isAllDigits(code) ? fromHex("0" + code) : std::nullopt;
}

OptionalCommand startCommand(Type type, std::uint32_t header, const TransactionData& transaction) {
  const auto field = createStartTransactionDataField(transaction);
  if (!field) return std::nullopt;
  return command(type, header, inTemplate(*field));
}

}  // namespace

Bluepad50Command getGetInformationCommand() { return command(Type::getInformation, 0xD1010000); }
Bluepad50Command getGetDateAndTimeCommand() { return command(Type::getDateAndTime, 0xD1030000); }
Bluepad50Command getKeyboardStatusCommand() { return command(Type::keyboardStatus, 0xD1050100); }
Bluepad50Command getCardStatusCommand() { return command(Type::cardStatus, 0xD1040100); }
Bluepad50Command getRestartCommand() { return command(Type::restart, 0xD1000000); }
Bluepad50Command getEndFileLoad() { return command(Type::endFileLoad, 0x00D70000); }
Bluepad50Command getKeyStatusCommand() { return command(Type::keyStatus, 0xD2D00000); }
Bluepad50Command getAbortCommand() { return command(Type::abort, 0xD0DF0000); }

Bluepad50Command getSetDateAndTimeCommand(platform::WallTime date) {
  // The header is the same as in the query for the date and time. Only the data makes this a
  // command that sets them.
  return command(Type::setDateAndTime, 0xD1030000, inTemplate(dateAndTime(date)));
}

std::optional<std::vector<Bytes>> createTextEntries(std::span<const std::string> lines, std::int32_t codeTable) {
  if (codeTable != 0 && codeTable != 1) platform::console::write("String encoding not supported by device");
  std::vector<Bytes> entries;
  for (std::size_t row = 0; row < lines.size(); ++row) {
    // A blank line takes no entry, but the row number still advances, so the lines after it keep
    // their places.
    if (lines[row].empty()) continue;
    const auto text = converted(lines[row], codeTable == 1 ? Charset::latin2 : Charset::latin1);
    // The row number is written as one byte, so a larger one would wrap to a wrong row.
    if (!text || text->size() >= kMostDisplayBytes || row > kMostDisplayBytes) return std::nullopt;
    // "Hi" on row 2 becomes 00 03 48 69 00 FF 02. The leading length is one more than that of the
    // text.
    entries.push_back(ByteWriter{}.u16be(text->size() + 1).bytes(*text).u8(0x00).u8(0xFF).u8(row).take());
  }
  return entries;
}

std::size_t getTotalLength(std::span<const Bytes> entries) {
  std::size_t total = 0;
  for (const Bytes& entry : entries) total += entry.size();
  return total;
}

OptionalCommand getDisplayTextCommand(std::span<const std::string> lines, std::int32_t codeTable) {
  const auto entries = createTextEntries(lines, codeTable);
  // Each entry takes at least five bytes, so 255 bytes hold at most 51 entries and their number
  // fits into P2.
  if (!entries || getTotalLength(*entries) > kMostDisplayBytes) return std::nullopt;
  Bytes data;
  for (const Bytes& entry : *entries) append(data, entry);
  // P1 holds the code table and P2 the number of entries: two entries in table 1 give the header
  // D1 02 01 02.
  return command(Type::displayText, 0xD1020000 | static_cast<std::uint8_t>(codeTable) << 8 | entries->size(), data);
}

OptionalCommand getSetLanguageCommand(std::string_view language) {
  const auto code = converted(language, Charset::windows1252);
  // The size is checked after the conversion, because the field must hold exactly two bytes.
  if (!code || code->size() != 2) return std::nullopt;
  return command(Type::setLanguage, 0xD1070000, inTemplate(ber::encode(0xC1, *code)));
}

OptionalCommand getGratuityCommand(std::uint8_t exponent, std::string_view symbol) {
  constexpr std::size_t kLongestShortLength = 0x7F;
  const auto text = converted(symbol, Charset::latin1);
  if (!text) return std::nullopt;
  const Bytes prompt = ByteWriter{}
                           .bytes(ber::encode(0xC1, Bytes{0xC1}))
                           .bytes(ber::encode(0xC2, Bytes{exponent}))
                           .bytes(ber::encode(0xC3, *text))
                           .bytes(ber::encode(0xC4, Bytes{0x00}))
                           .bytes(ber::encode(0xC5, Bytes{0x00}))
                           .take();
  // Up to 127 bytes, the length of the enclosing template fits into a single byte. The fields take
  // 14 bytes besides the symbol, which leaves it at most 113.
  if (prompt.size() > kLongestShortLength) return std::nullopt;
  return command(Type::gratuity, 0xD1060000, inTemplate(prompt));
}

Bluepad50Command getStartFileLoad(std::uint8_t templateTag) {
  return command(Type::startFileLoad, 0x00A40000, Bytes{templateTag});
}

OptionalCommand getWriteFileCommand(ByteView chunk, std::size_t offset) {
  // The last byte of the offset travels in the data, so a chunk may have at most 65534 bytes. The
  // offset itself is limited to three bytes.
  if (offset > kLargestOffset || chunk.size() >= kMostDataBytes) return std::nullopt;
  // P1 and P2 have room for only the upper two bytes of the offset.
  return command(Type::writeFile, 0x00D60000 | offset >> 8, ByteWriter{}.bigEndian(offset, 1).bytes(chunk).take());
}

std::optional<Bytes> createStartTransactionDataField(const TransactionData& transaction) {
  constexpr std::size_t kAmountBytes = 6;
  // The pad gets one total with the gratuity included: 1000 and 250 give 1250, or 00 00 00 00 12
  // 50. Six bytes hold twelve digits, and the sum saturates, so an overflow cannot pass as a small
  // amount.
  const auto amount = toBcd(saturatingSum(transaction.amount, transaction.gratuity), kAmountBytes);
  const auto currency = isoCode(transaction.currencyCode);
  const auto country = isoCode(transaction.countryCode);
  if (!amount || !currency || !country) return std::nullopt;

  const bool isRefund = transaction.transactionType == kRefund;
  ByteWriter field;
  field.bytes(ber::encode(0x9F02, *amount)).bytes(dateAndTime(platform::wallTime()));
  // A refund is type 20, and every other transaction is sent as type 00, a purchase.
  field.bytes(ber::encode(0x9C, isRefund ? Bytes{0x20} : Bytes{0x00}));
  // Terminal capabilities that offer no cardholder verification.
  if (isRefund && transaction.noCvmRefund) field.bytes(ber::encode(0x9F33, Bytes{0xE0, 0x08, 0xC8}));
  return field.bytes(ber::encode(0x5F2A, *currency)).bytes(ber::encode(0x9F1A, *country)).take();
}

OptionalCommand getStartTransactionCommand(const TransactionData& transaction) {
  return startCommand(Type::startTransaction, 0xD0D00000, transaction);
}

OptionalCommand getStartContactlessTransactionCommand(const TransactionData& transaction) {
  // The data is the same as for a contact transaction, and only the header tells the pad which
  // interface to use.
  return startCommand(Type::startContactlessTransaction, 0xD0D30000, transaction);
}

Bytes createContinueTransactionDataField(std::int32_t state, const AuthResponse& response) {
  const AuthorisationEntity entity = response.getAuthorisationEntity();
  const bool issuerWasNotAsked = entity == AuthorisationEntity::acquirer || entity == AuthorisationEntity::cardAcceptor;
  // Issuer data is passed on only when online authorisation is complete and the answer did not
  // come from the acquirer or the card acceptor. Otherwise the field is empty, and the pad
  // continues without it.
  return state != kOnlineAuthorisationComplete || issuerWasNotAsked ? Bytes{} : continuationData(response);
}

OptionalCommand getContinueEMVTransactionCommand(std::int32_t state, const AuthResponse& response) {
  const Bytes field = createContinueTransactionDataField(state, response);
  // An empty field is sent as no data at all, not as an empty template. The size is checked
  // afterwards, since the template adds its own tag and length.
  const Bytes data = field.empty() ? field : inTemplate(field);
  if (data.size() > kMostDataBytes) return std::nullopt;
  return command(Type::continueTransaction, 0xD0D10000, data);
}

}  // namespace tessaro::derarevi::Bluepad50Commands
