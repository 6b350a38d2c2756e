/*
 * Carries a card's data from a pre-authorisation to its completion as one list of 21 texts, in the
 * order of `Part`. The pre-authorisation takes the first 7 from an "011" response, or leaves them
 * empty, and the other 14 from the approval, then posts them together in Base64. The completion
 * looks the list up before it writes its request, splits it and lays it out again as request
 * fields, in one of two orders. What build099CompletionData() writes and what the completion reads
 * must therefore change together.
 */
#include "tessaro/maldora/contexts/preauth.h"

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/maldora/gateway/reply.h"
#include "tessaro/maldora/log.h"
#include "tessaro/maldora/wire/base64.h"
#include "tessaro/maldora/wire/frames.h"

namespace tessaro::maldora {
namespace {

using Texts = std::vector<std::string>;

constexpr std::string_view kChipSynchronizeCode = "011";
constexpr std::size_t kPreauthAddressField = 9;
constexpr std::size_t kPreauthLevel2Field = 11;
constexpr std::size_t kCompletionLevel2Field = 31;
constexpr std::size_t kShownLeadingDigits = 6;
constexpr std::size_t kShownTrailingDigits = 4;

/// Positions in the completion data. Those before `aid` are the fields of the "011" response.
enum Part : std::size_t {
  aid = 7,
  appLabel,
  appPreferredName,
  arqc,
  tvrArqc,
  tcacc,
  tvrTcacc,
  tsi,
  encryptedTrack2,
  centAmount,
  cardPlan,
  swipeIndicator,
  cvmIndicator,
  cardName,
  partCount,
};

// Seven empty texts, with six separators, stand in for an absent "011" response and keep `aid` at
// position 7.
std::string emptyFirstHalf() { return join(Texts(aid), kFs); }

// Field 0, the response code, is dropped: a response of eight fields gives the seven parts before
// `aid`.
std::string build011CompletionData(std::span<const std::string> fields) {
  logLine("011 has {} fields", fields.size());
  return fields.empty() ? emptyFirstHalf() : join(fields.subspan(1), kFs);
}

/// Each part holds the bytes that the PIN pad sent.
Texts partsOf(std::string_view completionData) {
  // Data that is absent or does not decode becomes an empty text, which splits into too few parts
  // for buildRequest(). A zero byte ends the text.
  const std::string bytes = toText(latin1Bytes(TerminalBase64::DecodeBase64String(completionData).value_or("")));
  return split(bytes.substr(0, bytes.find('\0')), kFs);
}

// Reads `parts` unchecked, so the caller must first make sure that there are `partCount` of them,
// as buildRequest() does.
void appendParts(Texts& fields, const Texts& parts, std::initializer_list<Part> positions) {
  for (const Part position : positions) fields.push_back(parts[position]);
}

/// What both kinds of PIN pad want of a chip card, after `gap` empty fields.
void appendChipParts(Texts& fields, const Texts& parts, std::size_t gap) {
  fields.resize(fields.size() + gap);
  fields.insert(fields.end(), parts.begin(), parts.begin() + aid);
  // The card name, last in the stored data, goes in fourth here. With the seven parts above, a
  // call adds `gap` + 15 fields.
  appendParts(fields, parts, {aid, appLabel, appPreferredName, cardName, arqc, tvrArqc, tcacc, tvrTcacc});
}

/// The fields after the amount.
Texts ikomCompletionFields(const Texts& parts, const std::string& authCode) {
  constexpr std::size_t kGapBeforeChip = 5;
  Texts fields{parts[centAmount], parts[encryptedTrack2], authCode, parts[cardPlan], parts[swipeIndicator]};
  // The chip's parts are stored empty when `isEmv` is false, so an empty `aid` ends the request at
  // five fields. A chip card gets 5 + 5 + 15 + 2 = 27.
  if (parts[aid].empty()) return fields;
  appendChipParts(fields, parts, kGapBeforeChip);
  appendParts(fields, parts, {tsi, cvmIndicator});
  return fields;
}

Texts otherCompletionFields(const Texts& parts, const std::string& authCode, const std::string& cardText) {
  constexpr std::size_t kGapBeforeChip = 3;
  constexpr std::size_t kGapWithoutChip = 22;
  Texts fields{cardText + std::string(kGs) + parts[encryptedTrack2], authCode};
  // The swipe indicator lands at index 24 of this list either way: after 2 + 22 fields without a
  // chip, and after 2 + 3 + 15 + 4 with one. A change to either gap moves it.
  if (parts[swipeIndicator] != "C") {
    fields.resize(fields.size() + kGapWithoutChip);
    fields.push_back(parts[swipeIndicator]);
    return fields;
  }
  appendChipParts(fields, parts, kGapBeforeChip);
  appendParts(fields, parts, {cvmIndicator, tsi, centAmount, cardPlan, swipeIndicator});
  fields.resize(fields.size() + 2);
  return fields;
}

/// A track with the middle of the card number hidden. Nothing for a number that is too short.
OptionalText maskedTrack(const Fields& record, bool wasTyped) {
  const std::string pan = valueOf(record, "Pan").value_or("");
  const std::size_t length = utf8::length(pan);
  // Ten characters are the least from which six and four can be taken without overlap. A number of
  // 16 has its middle six hidden.
  if (length < kShownLeadingDigits + kShownTrailingDigits) return std::nullopt;
  const std::string number = maskedMiddle(utf8::substring(pan, 0, kShownLeadingDigits),
                                          utf8::substring(pan, length - kShownTrailingDigits), length, '*');
  return fmt::format("{}{}={}?", wasTyped ? 'M' : ';', number, valueOf(record, "Expdate").value_or(""));
}

}  // namespace

PreauthRezariContext::PreauthRezariContext(ContextHost& host, const std::string& amount)
    : FinancialRezariContext(host, {"PreauthRezariContext", "01", preauthLayout, preauthKeys, true}, amount),
      firstHalf_(emptyFirstHalf()) {
  if (isIkom()) (*responseModifier)["ReferenceNum"] = FromGatewayReply{"h"};
  appendRequestOption(entryMode());
  moveAddressTo(kPreauthAddressField);
  copyLevel2To(kPreauthLevel2Field);
}

Step PreauthRezariContext::process(const REZARIResponse& response) {
  chooseReceiptKeys();
  const std::string& code = response.REZARIResponseCode;
  if (code == codes::kSynchronize) {
    // Drops what an earlier "011" response left, so that its chip data is not posted with a later
    // approval.
    firstHalf_ = emptyFirstHalf();
    if (isEmv) logLine("this is an EMV declined.");
    return processFinancialTransaction(response);
  }
  if (code == kChipSynchronizeCode) firstHalf_ = build011CompletionData(response.ResponseArray);
  // Both halves are stored before the base class takes the response, since postEmvData() sends
  // whatever they hold when it runs.
  if (code == codes::kApproved) secondHalf_ = build099CompletionData(response.ResponseArray);
  return processFinancialTransaction(response, isEmv ? kChipSynchronizeCode : codes::kSynchronize);
}

std::string PreauthRezariContext::build099CompletionData(const Texts& fields) const {
  const auto field = [&](std::string_view key) {
    // at() throws for a key that the layout lacks, whereas a response too short to hold the field
    // gives an empty text.
    const std::size_t index = responseIndexDictionary->at(key);
    return index < fields.size() ? fields[index] : "";
  };
  Texts parts;
  // Without a chip, eight empty texts hold the places of its values. With the six below, this half
  // has 14 parts in either case.
  for (const std::string_view key : emvKeys()) parts.push_back(isEmv ? field(key) : "");
  for (const char* key : {"EncryptedTrack2", "CentAmount", "CardPlan", "SwipeIndicator", "CvmIndicator", "CardName"}) {
    parts.push_back(field(key));
  }
  logLine("099 has {} fields", parts.size());
  return join(parts, kFs);
}

void PreauthRezariContext::postEmvData() {
  logLine("011CompletionData: {} bytes\n099CompletionData:{} bytes", firstHalf_.size(), secondHalf_.size());
  // The separator between the halves matters: 7 + 14 parts give the 21 of `partCount`, and without
  // it two parts would run together.
  emvDataParams = {
      {"service_code", valueOf(receipt(), "ServiceCode").value_or("")},
      {"card_plan", valueOf(receipt(), "CardPlan").value_or("")},
      {"completion_data", TerminalBase64::EncodeRawString(firstHalf_ + std::string(kFs) + secondHalf_).value_or("")},
  };
  RezariContext::postEmvData();
}

CompletionRezariContext::CompletionRezariContext(ContextHost& host, const std::string& amount)
    : FinancialRezariContext(host, {"CompletionRezariContext", "02", completionLayout, purchaseKeys, false}, amount) {
  logLine("About to do a completion for amount: {}", amount);
}

void CompletionRezariContext::process() {
  if (hasEmvPreauthDataBeenRetrieved_) RezariContext::process();
}

void CompletionRezariContext::retrieveEmvPreauthData() {
  // `self` keeps the context alive until the reply comes, and isCurrent() then discards a reply to
  // one that is no longer the host's.
  host.post(kEmvDataLookupRequest, params(), [this, self = shared_from_this()](const Result<ByteView>& reply) {
    if (!host.isCurrent(*this)) return logLine("Late http response from server...");
    if (!reply) return lookupDidFail();
    lookupDidAnswer(*reply);
  });
}

void CompletionRezariContext::lookupDidFail() {
  addAll(receipt(), *extraReceiptData);
  fillReceiptStatus(receipt(), kGatewayUnreachable);
  host.callReceiptReady();
  host.follow(readyIfDone(Step::done()));
}

void CompletionRezariContext::lookupDidAnswer(ByteView reply) {
  logLine("Got Data from host: {} bytes\n", reply.size());
  const Fields record = parseGatewayReply(reply).receipt;
  noteCard(record);
  if (!buildRequest(record)) {
    logLine("Cannot locate transaction...");
    host.handleGatewayReply(reply);
    // The flag tells whether the receipt has gone out already, so that the application does not
    // get it twice.
    if (!host.transaction().hasDeliveredReceipt) host.callReceiptReady();
    return;
  }
  logLine("About to send completion command to rezari: {} bytes", getRezariRequest().size());
  // Has to be set before startContext(), because process() does nothing while it is false.
  hasEmvPreauthDataBeenRetrieved_ = true;
  host.startContext();
}

void CompletionRezariContext::noteCard(const Fields& record) {
  // The length alone would let the gateway's "null" through, as it has exactly four characters.
  const auto isUsable = [](const OptionalText& text) {
    return !isBlank(text) && utf8::length(*text) >= kShownTrailingDigits;
  };
  if (const auto pan = valueOf(record, "Pan"); isUsable(pan)) {
    (*extraReceiptData)["Pan"] = utf8::substring(*pan, utf8::length(*pan) - kShownTrailingDigits);
  }
  if (const auto expiry = valueOf(record, "Expdate"); isUsable(expiry)) (*extraReceiptData)["ExpiryDate"] = *expiry;
}

bool CompletionRezariContext::buildRequest(const Fields& record) {
  const Texts parts = partsOf(valueOf(record, "CompletionData").value_or(""));
  // Both refusals come before the first appendRequestOption(), so a false result leaves the
  // request as it was.
  if (parts.size() < partCount) return false;
  const std::string authCode = valueOf(record, "AuthCode").value_or("");
  if (isIkom()) {
    for (const std::string& field : ikomCompletionFields(parts, authCode)) appendRequestOption(field);
    return true;
  }
  const auto cardText = maskedTrack(record, parts[swipeIndicator] == "M");
  if (!cardText) return false;
  for (const std::string& field : otherCompletionFields(parts, authCode, *cardText)) appendRequestOption(field);
  copyLevel2To(kCompletionLevel2Field);
  return true;
}

}  // namespace tessaro::maldora
