/*
 * Turns what four kinds of card reader deliver into a CFTCard. Each cardFrom function picks
 * number, holder, expiry and track data out of its reader's own layout and hands them as a Swipe
 * to makeCard, which goes through a dictionary to CFTCard::initWithSwipeDictionary. Three of them
 * can refuse their input with an error; cardFromElement builds a card from whatever it gets.
 */
#include "tessaro/corvaflint/readers/swipe.h"

#include <fmt/format.h>

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/corvaflint/rest/api_resource.h"
#include "tessaro/melvo/models.h"
#include "tessaro/platform/documents/regex.h"

namespace tessaro::corvaflint {
namespace {

constexpr std::size_t kExpiryLength = 4;
constexpr std::size_t kShuttleNumberLength = 16;

struct Expiry {
  CFTCard::Text year;
  CFTCard::Text month;
};

struct Swipe {
  ReaderCode reader;
  CFTCard::Text number;
  CFTCard::Text name;
  Expiry expiry;
  Value data;
  bool isFallback = false;
};

std::shared_ptr<CFTCard> makeCard(const Swipe& swipe) {
  Value dictionary;
  dictionary.set(kReaderType, static_cast<std::uint64_t>(swipe.reader));
  dictionary.set(kCardNumber, valueOrNull(swipe.number));
  dictionary.set(kCardName, valueOrNull(swipe.name));
  dictionary.set(kCardExpYear, valueOrNull(swipe.expiry.year));
  dictionary.set(kCardExpMonth, valueOrNull(swipe.expiry.month));
  dictionary.set(kCardData, swipe.data);
  dictionary.set(kCardFallback, swipe.isFallback);
  return CFTCard::initWithSwipeDictionary(dictionary);
}

/// From YYMM.
Expiry splitExpiry(const CFTCard::Text& text) {
  // "2512" gives year "25" and month "12". No length is checked here; the Shuttle path cuts its
  // field to four characters first.
  if (!text) return {};
  return {std::string(utf8::substring(*text, 0, 2)), std::string(utf8::substring(*text, 2))};
}

/// How the gateway wants an encrypted swipe to begin.
std::string withLength(std::string_view ksn) { return fmt::format("{:X}{}", ksn.size(), ksn); }

/// "DOE/JOHN " gives "DOE JOHN".
std::string holderName(std::string_view field) {
  std::vector<std::string> pieces;
  for (const std::string& piece : split(field, "/")) {
    // Blank pieces are dropped so that "DOE/" gives "DOE", with no stray blank from the join.
    if (!trimmed(piece).empty()) pieces.emplace_back(trimmed(piece));
  }
  return join(pieces, " ");
}

}  // namespace

std::shared_ptr<CFTCard> cardFromElement(const Value& decoded, const std::string& probedKsn) {
  return makeCard(
      {.reader = ReaderCode::element,
       .number = decoded["maskedPAN"].text(),
       .name = decoded["cardHolderName"].text(),
       .expiry = splitExpiry(decoded["expiryDate"].text()),
       .data = withLength(decoded["ksn"].text().value_or(probedKsn)) + decoded["encTracks"].text().value_or("")});
}

Result<std::shared_ptr<CFTCard>> cardFromShuttle(ByteView cardData) {
  // Matches text such as "%*4111********1111". Built on first use and never destroyed, so no
  // destructor runs at exit.
  static const auto& maskedNumber = *new platform::Regex(R"(%\*\d{4}\*+\d{4})");
  // The readable track stands among binary bytes.
  const std::vector<std::string> fields = split(utf8::fromLatin1(cardData), "^");
  // From a field that ends in "%*4111********1111" this takes "4111********1111", without the two
  // leading marks.
  const auto number = lastCharacters(fields[0], kShuttleNumberLength);
  if (fields.size() < 3 || !number || maskedNumber.findAll(fields[0]).size() != 1)
    return fail(kUnreadableCardData.error());
  // A third field of under four characters falls back to "0000", so year and month become "00".
  // The data stays the raw bytes, not the decoded text, and CFTCard::encryptedDataToString later
  // writes it as hex.
  return makeCard({.reader = ReaderCode::shuttle,
                   .number = number,
                   .name = holderName(fields[1]),
                   .expiry = splitExpiry(firstCharacters(fields[2], kExpiryLength).value_or("0000")),
                   .data = toBytes(cardData)});
}

Result<std::shared_ptr<CFTCard>> cardFromEclipse(const Value& cardData, bool isFallback) {
  const std::string track1 = cardData["encTrack1"].text().value_or("");
  const std::string track2 = cardData["encTrack2"].text().value_or("");
  if (track1.empty() && track2.empty()) return fail(kSwipeInvalid.error());
  // Each part follows its own length in hex. A 20-character serial number, no first track and a
  // second track of 80 characters give "14", the serial number, "000", "050" and the track. The
  // empty track keeps its "000" so that the order stays fixed.
  return makeCard({.reader = ReaderCode::eclipse,
                   .number = cardData["maskedPAN"].text(),
                   .name = cardData["cardholderName"].text(),
                   .expiry = splitExpiry(cardData["expiryDate"].text()),
                   .data = fmt::format("{}{:03X}{}{:03X}{}", withLength(cardData["ksn"].text().value_or("")),
                                       track1.size(), track1, track2.size(), track2),
                   .isFallback = isFallback});
}

Result<std::shared_ptr<CFTCard>> cardFromMelvo(const melvo::CardData& cardData, bool isFallback) {
  const std::string ksn = cardData.sredKSN.value_or("");
  const melvo::Track2Data track = cardData.track2Data.value_or(melvo::Track2Data{});
  if (ksn.empty() && track.data.empty()) return fail(kSwipeInvalid.error());
  // An expiry that is missing or under four characters becomes "0" and "0", so this reader's cards
  // have both fields set in any case.
  const bool hasExpiry = track.expirationDate.value_or("").size() >= kExpiryLength;
  // The gateway expects this reader code from both models.
  return makeCard({.reader = ReaderCode::melvo010,
                   .number = track.PAN,
                   .expiry = hasExpiry ? splitExpiry(track.expirationDate) : Expiry{"0", "0"},
                   .data = withLength(ksn) + cardData.sredData.value_or(""),
                   .isFallback = isFallback});
}

}  // namespace tessaro::corvaflint
