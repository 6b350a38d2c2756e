/*
 * Builds the templates with which a simulated card answers a reader's start and continuation
 * commands. Both answers go through transactionData, which wraps the terminal's values, the card's
 * data and any further objects in the template for the decision. The start uses the card's first
 * decision; the continuation decides from the issuer's response code, or from the card's own
 * setting if there is none.
 */
#include "sim/melvo/card.h"

#include "sim/kit/oracle.h"

namespace tessaro::sim {
namespace {

using mpi::tlv;
using Decision = MelvoCard::Decision;

constexpr std::size_t kClearLeadingDigits = 6;
constexpr std::size_t kClearTrailingDigits = 4;

struct Outcome {
  std::uint32_t templateTag;
  std::string_view cryptogramType;
  std::string_view cryptogram;
};

Outcome outcomeOf(Decision decision) {
  if (decision == Decision::goOnline) return {0xE4, "80", "8E1F3A5C7B9D0246"};
  if (decision == Decision::approve) return {0xE3, "40", "C3A1E5079B2D4F68"};
  return {0xE5, "00", "D7B5931F0E2C4A86"};
}

// The start command is needed for a continuation too, since the amount, the date and the entry
// mode are taken from it. Objects in `more` come last, so find, which returns the first match,
// prefers the standard value of a tag that occurs twice.
mpi::Reply transactionData(const MelvoCard& card, const mpi::Command& start, Decision decision, const Bytes& more) {
  const Outcome outcome = outcomeOf(decision);
  const bool contactless = start.code == mpi::kStartContactless;
  Bytes objects;
  // Type, amount, currency, date and time are the terminal's own.
  for (const std::uint32_t tag : {0x9C, 0x9F02, 0x5F2A, 0x9A, 0x9F21}) {
    // A tag that the start command lacks is left out of the answer, not filled in.
    if (const auto value = start.find(tag)) append(objects, tlv(tag, *value));
  }
  const Bytes cardObjects = mpi::concat({
      tlv(0x4F, card.aid),
      tlv(0x84, card.aid),
      tlv(0x50, card.applicationLabel),
      tlv(0x5F20, card.holderName),
      tlv(0x5F24, hex(card.expiry + "28")),
      tlv(0x5F34, hex("01")),              // Sequence number of the card
      tlv(0x82, hex("3C00")),              // Interchange profile
      tlv(0x95, hex("0000008000")),        // Verification results: over the floor limit
      tlv(0x9B, hex("E800")),              // Transaction status
      tlv(0x9F10, hex("06010A03A00000")),  // Issuer's application data
      tlv(0x9F26, hex(outcome.cryptogram)),
      tlv(0x9F27, hex(outcome.cryptogramType)),
      tlv(0x9F34, card.cvmResults),
      tlv(0x9F36, hex("002A")),                     // The card's transaction counter
      tlv(0x9F37, hex("1BADC0DE")),                 // Unpredictable number
      tlv(0x9F39, hex(contactless ? "07" : "05")),  // Entry mode
      tlv(0xDFAE57, card.maskedTrack2()),
  });
  return {tlv(outcome.templateTag, mpi::concat({objects, cardObjects, more}))};
}

}  // namespace

std::string MelvoCard::maskedPan() const {
  std::string masked = pan;
  // "4761739001010119" becomes "476173******0119". Adding on the left keeps a very short number
  // from wrapping below zero, as a subtraction from size() could.
  for (std::size_t i = kClearLeadingDigits; i + kClearTrailingDigits < masked.size(); ++i) masked[i] = '*';
  return masked;
}

std::string MelvoCard::maskedTrack2() const { return ";" + maskedPan() + "=" + expiry + serviceCode + "********?"; }

mpi::Reply answerStart(const MelvoCard& card, const mpi::Command& start) {
  // A failed start carries its status and no template.
  if (card.startStatus != mpi::kSuccess) return {.status = card.startStatus};
  return transactionData(card, start, card.firstDecision, card.extraObjects);
}

mpi::Reply answerContinuation(const MelvoCard& card, const mpi::Command& start, const mpi::Command& continuation) {
  const auto responseCode = continuation.find(0x8A);
  // "Y3" and "Z3" stand in when the issuer gave no answer, and go back to the reader in tag 8A.
  const std::string code = responseCode ? toText(*responseCode) : card.approvesWithoutAnswer ? "Y3" : "Z3";
  const bool issuerApproved = code == "00" || code == "10" || code == "11";
  // overrulesApproval matters only when there is a response code. With it, "00" gives an E5
  // template that still holds "00" in tag 8A.
  const bool approved = responseCode ? issuerApproved && !card.overrulesApproval : card.approvesWithoutAnswer;
  return transactionData(card, start, approved ? Decision::approve : Decision::decline, tlv(0x8A, code));
}

}  // namespace tessaro::sim
