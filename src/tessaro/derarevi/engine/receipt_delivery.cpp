/*
 * Builds a receipt from one of the engine's last transactions and sends it by SMS, email or
 * printer. The SMS, email and print receipts start in compose, which chooses the transaction and
 * formats the text; the signature receipt fetches its own details. The send functions check their
 * route, then read a source bit mask that selects terminal management, the device's composer or
 * both. Absent or malformed route values throw, while a missing source or an unavailable dialogue
 * comes back as an error. The delegate is held weakly and hears the outcome later, so a successful
 * return doesn't mean that anything was sent.
 */
#include "tessaro/derarevi/engine/receipt_delivery.h"

#include <fmt/format.h>

#include "tessaro/core/text.h"
#include "tessaro/core/weak_callback.h"
#include "tessaro/derarevi/engine/engine.h"
#include "tessaro/derarevi/model/input_checks.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/request/disposal.h"
#include "tessaro/derarevi/tms/requests.h"
#include "tessaro/derarevi/tms/tms_manager.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/threads/queues.h"

namespace tessaro::derarevi::receipt_delivery {

namespace {

using platform::ComposerResult;

// The bits of a receipt source.
constexpr std::int64_t kOnDevice = 1;
// The bits are tested one by one, so source 3 sends through terminal management and also opens the
// device's composer. Source 0 is refused before either test.
constexpr std::int64_t kThroughTms = 2;

// The keys carry their "0x" prefix and the search compares with it included, so a tag must come in
// the same form to get a name. Upper or lower case makes no difference.
constexpr std::pair<std::string_view, std::string_view> kChipDataNames[]{
    {"0x9f26", "Application Cryptogram"},
    {"0x9f02", "Amount, Authorised(Numeric)"},
    {"0x9f03", "Amount, Other (Numeric)"},
    {"0x82", "Application Interchange Profile"},
    {"0x9f36", "ATC"},
    {"0x9f37", "Unpredictable Number"},
    {"0x95", "TVR"},
    {"0x9c", "Transaction Type"},
    {"0x9f10", "Issuer Application Data"},
    {"0x9f27", "Cryptogram Information Data"},
    {"0x9f34", "CVM Results"},
    {"0x9b", "Transaction Status Information"},
    {"0x9f0d", "IAC - Default"},
    {"0x9f0e", "IAC - Denial"},
    {"0x9f0f", "IAC - Online"},
    {"0x9a", "Transaction Date"},
    {"0x5f2a", "Transaction Currency Code"},
    {"0x9f1a", "Terminal Country Code"},
    {"0x8a", "Authorisation Response Code"},
    {"0x5a", "PAN (truncated)"},
    {"0x5f34", "PAN Sequence Number"},
};

// A tag that isn't in the table serves as its own name. The result may then point into the
// argument, so use it while the tag's text still exists.
std::string_view chipDataName(std::string_view tag) {
  for (const auto& [known, name] : kChipDataNames) {
    if (equalsIgnoringCase(known, tag)) return name;
  }
  return tag;
}

// For mistakes in the caller's arguments. These throw, unlike conditions of the device or the
// configuration, which the functions return as errors.
void require(bool condition, std::string_view complaint) {
  if (!condition) throw Exception{kInvalidArgumentException, complaint};
}

// The trailing space lets callers put the result straight in front of other text. Without wording
// the result is empty, so no stray space appears.
std::string prefix(const TextManager& wording) {
  const OptionalText text = wording.getReceiptFromText();
  return hasText(text) ? *text + " " : "";
}

struct Receipt {
  std::shared_ptr<const TransactionDetails> details;
  std::string text;
};

// Finds the details before formatting anything, so a missing transaction ends here with
// noLastTransaction. The details are returned with the text because the senders also need the
// reference and, for email, the location.
Result<Receipt> compose(const Engine& engine, Last last, const TextManager& wording, bool merchantReceipt) {
  const auto properties = engine.properties();
  const bool isRefund = last == Last::linkedRefund;
  const auto details =
      isRefund ? properties->lastLinkedRefundTransactionDetails() : properties->lastCompletedTransactionDetails();
  if (!details) return failWith(LibraryError::noLastTransaction);
  const ReceiptData data = isRefund
                               ? ReceiptData::getLinkedRefundReceiptDataWithTransactionDetails(details, *properties)
                               : ReceiptData::getReceiptDataWithTransactionDetails(details, *properties);
  std::string text = data.getPreformattedReceiptText(wording, merchantReceipt);
  // Chip data is a debugging extra for sales only. If the tags can't be read, the receipt goes out
  // without them instead of failing.
  if (!isRefund && properties->outputDebugging()) text += chipDataText(engine).value_or("");
  return Receipt{details, std::move(text)};
}

/// Has a worker find out whether a message was sent, and tell the delegate.
void reportInBackground(std::weak_ptr<DataOutputDelegate> delegate, void (DataOutputDelegate::*completion)(bool),
                        std::function<Result<bool>()> outcome) {
  // The outcome is worked out on the worker, so a slow exchange with terminal management doesn't
  // hold up the caller.
  platform::runInBackground(
      [report = weakCallback(std::move(delegate), completion), outcome = std::move(outcome)]() mutable {
        // An error counts as not sent. The delegate gets only the flag, so it can't tell a failed
        // exchange from a message that wasn't sent.
        report(unlessDisposed(outcome).value_or(false));
      });
}

Result<> airPrintSimpleText(std::string text, std::string jobName, const PrintRoute& route) {
  constexpr int kOneInch = 72;
  const auto printing = platform::sharingDialogues().get().printing;
  if (!printing || !printing->isPrintingAvailable()) return failWith(LibraryError::cannotPrint);
  // With 72 units to the inch, the content is at most 6 * 72 = 432 wide. The print button anchors
  // the dialogue on tablets only; other devices get a null anchor.
  platform::PrintController::Job job{.name = std::move(jobName),
                                     .text = std::move(text),
                                     .inset = kOneInch,
                                     .maximumContentWidth = 6 * kOneInch,
                                     .showsPageRange = true,
                                     .anchor = platform::deviceInfo().isTablet ? route.printButton : nullptr};
  // Copies the weak delegate out of the route, because the route is only a reference and may be
  // gone when the dialogue finishes.
  printing->present(std::move(job), [delegate = route.delegate](const Result<bool>& printed) {
    if (!printed)
      platform::console::write("Printing could not complete because of error: " + printed.error().description);
    // A printing error is written to the console and then reported as not printed. If the delegate
    // has gone, nothing is reported.
    if (const auto receiver = delegate.lock()) receiver->airPrintDataCompleted(printed.value_or(false));
  });
  return {};
}

}  // namespace

Result<> smsReceipt(const Engine& engine, Last last, const SmsRoute& route, const TextManager& wording,
                    bool merchantReceipt) {
  // The step after compose runs only if it succeeded; otherwise its error is returned as it is. It
  // runs before this function returns, so capturing by reference is sound.
  return compose(engine, last, wording, merchantReceipt).and_then([&](const Receipt& receipt) {
    // An SMS has no subject, so the prefix goes in front of the receipt itself.
    return sendSmsData(engine, prefix(wording) + receipt.text, route, receipt.details->deraReviReference);
  });
}

Result<> emailReceipt(const Engine& engine, Last last, const EmailRoute& route, const TextManager& wording,
                      bool merchantReceipt) {
  return compose(engine, last, wording, merchantReceipt).and_then([&](const Receipt& receipt) {
    // Here the prefix opens the subject: "Receipt from" and the merchant "Corner Cafe" give
    // "Receipt from Corner Cafe". Without a merchant name only the prefix is left.
    const std::string subject = prefix(wording) + engine.properties()->merchantNameAddress().value_or("");
    return sendEmailData(engine, subject, receipt.text, route, receipt.details->deraReviReference,
                         receipt.details->transactionLocation);
  });
}

Result<> printReceipt(const Engine& engine, Last last, const PrintRoute& route, const TextManager& wording,
                      bool merchantReceipt) {
  return compose(engine, last, wording, merchantReceipt).and_then([&](const Receipt& receipt) {
    return airPrintSimpleText(receipt.text, last == Last::linkedRefund ? "Refund Receipt" : "Sale Receipt", route);
  });
}

// The wording comes as a pointer here and null throws, whereas the other receipt functions take a
// reference.
Result<> printSignatureReceipt(const Engine& engine, const PrintRoute& route, const TextManager* wording) {
  require(wording != nullptr, "DeraReviMobile: textManager may not be nil.");
  const auto properties = engine.properties();
  const auto details = properties->lastSignatureTransactionDetails();
  if (!details) {
    // Asking for this receipt with no signature transaction is treated as a wrong order of calls
    // and throws, where compose would return an error.
    throw Exception{kInternalInconsistencyException,
                    "DeraReviMobile: Receipt can not be issued unless a transaction requiring signature verification "
                    "is being processed."};
  }
  const auto receipt = ReceiptData::getSignatureReceiptDataWithTransactionDetails(details, *properties);
  // The flag is fixed to true, so this is always the merchant's receipt.
  return airPrintSimpleText(receipt.getPreformattedReceiptText(*wording, true), "Signature Receipt", route);
}

// The arguments are checked before the source is read, so a bad phone number throws even where no
// SMS source is configured.
Result<> sendSmsData(const Engine& engine, const std::string& text, const SmsRoute& route,
                     const OptionalText& transactionReference) {
  const std::string application = engine.requireApplicationIdentifier();
  require(route.phoneNumber.has_value(), "PhoneNumber may not be nil.");
  require(route.fromName.has_value(), "FromName may not be nil.");
  require(Utils::isValidPhoneNumber(*route.phoneNumber), "PhoneNumber has an invalid format.");
  const std::int64_t source = engine.properties()->receiptSourceSms();
  if (source == 0) return failWith(LibraryError::noSmsSource);

  constexpr auto kCompletion = &DataOutputDelegate::smsDataCompleted;
  if (source & kThroughTms) {
    // Only terminal management is given a sender name. The device's composer isn't, so an empty
    // name matters only on this path.
    require(!route.fromName->empty(), "FromName may not be empty.");
    const SmsMessage message{*route.phoneNumber, text, *route.fromName, transactionReference};
    // The message and the application identifier are captured by copy, since the worker may run
    // after this call has returned.
    reportInBackground(route.delegate, kCompletion, [=] { return TmsUpdate::sendSmsData(message, application); });
  }
  if (source & kOnDevice) {
    const auto composer = platform::sharingDialogues().get().messages;
    // With source 3 the message to terminal management has already been handed to a worker, so the
    // delegate may still get a report after this error.
    if (!composer || !composer->canSendText()) return failWith(LibraryError::cannotSendSms);
    composer->present({{*route.phoneNumber}, text}, route.viewController,
                      [delegate = route.delegate](ComposerResult result) {
                        // A saved draft is neither sent nor given up, so it produces no report.
                        // Other results are reported, true only for sent. The worker is used
                        // although the answer is known, so that the delegate is called in the
                        // background on both paths.
                        if (result != ComposerResult::saved)
                          reportInBackground(delegate, kCompletion, [=] { return result == ComposerResult::sent; });
                      });
  }
  return {};
}

Result<> sendEmailData(const Engine& engine, const std::string& subject, const std::string& text,
                       const EmailRoute& route, const OptionalText& transactionReference,
                       const std::optional<platform::Location>& location) {
  const std::string application = engine.requireApplicationIdentifier();
  require(route.toEmailAddress.has_value(), "toEmailAddress may not be nil.");
  require(route.fromEmailAddress.has_value(), "fromEmailAddress may not be nil.");
  require(route.fromName.has_value(), "fromName may not be nil.");
  require(Utils::isValidEmailAddress(*route.toEmailAddress), "toEmailAddress may not have an invalid format.");
  const std::int64_t source = engine.properties()->receiptSourceEmail();
  if (source == 0) return failWith(LibraryError::noEmailSource);

  constexpr auto kCompletion = &DataOutputDelegate::emailDataCompleted;
  if (source & kThroughTms) {
    // The sender's address is needed only by terminal management, so its format is checked only on
    // this path. The recipient's was checked above for both.
    require(Utils::isValidEmailAddress(*route.fromEmailAddress), "FromName may not have an invalid format.");
    // The reference and the location travel only in this message; the device's composer gets just
    // recipient, subject and text.
    const EmailMessage message{
        subject, text, *route.toEmailAddress, *route.fromEmailAddress, *route.fromName, transactionReference, location};
    reportInBackground(route.delegate, kCompletion, [=] { return TmsUpdate::sendEmailData(message, application); });
  }
  if (source & kOnDevice) {
    const auto composer = platform::sharingDialogues().get().mail;
    if (!composer || !composer->canSendMail()) return failWith(LibraryError::cannotSendEmail);
    composer->present({{*route.toEmailAddress}, subject, text}, route.viewController,
                      [delegate = route.delegate](const Result<ComposerResult>& result) {
                        // Unlike for SMS, each result is reported: a saved draft or an error gives
                        // false. The result is copied because the worker reads it after this
                        // callback has ended.
                        reportInBackground(delegate, kCompletion,
                                           [=] { return result && *result == ComposerResult::sent; });
                      });
  }
  return {};
}

// Source 0 gives false, and 2 or 3 gives true without asking the device, because terminal
// management can send. Only source 1 depends on the device, and there tablets are ruled out.
bool canSendSms(const Engine& engine) {
  const std::int64_t source = engine.properties()->receiptSourceSms();
  if (source != kOnDevice) return source != 0;
  const auto composer = platform::sharingDialogues().get().messages;
  return !platform::deviceInfo().isTablet && composer && composer->canSendText();
}

// Works like canSendSms, but a tablet with a usable mail composer counts too.
bool canSendEmail(const Engine& engine) {
  const std::int64_t source = engine.properties()->receiptSourceEmail();
  if (source != kOnDevice) return source != 0;
  const auto composer = platform::sharingDialogues().get().mail;
  return composer && composer->canSendMail();
}

// Failure to read the tags is passed on, whereas a transaction without tags gives an empty list.
Result<std::vector<std::string>> chipDataLines(const Engine& engine) {
  const auto tags = engine.properties()->lastTransactionICCTags();
  if (!tags) return fail(tags.error());
  std::vector<std::string> lines;
  for (const CEXIccTag& tag : tags->value_or(std::vector<CEXIccTag>{})) {
    // A tag "0x9a" with the value "240131" becomes "Transaction Date: 240131" and a line end.
    // Absent parts are written as empty text.
    lines.push_back(fmt::format("{}: {}\n", chipDataName(orEmpty(tag.tag)), orEmpty(tag.value)));
  }
  return lines;
}

Result<std::string> chipDataText(const Engine& engine) {
  // The lines already carry their line ends, so they are joined with nothing between them.
  return chipDataLines(engine).map([](const std::vector<std::string>& lines) { return join(lines, ""); });
}

}  // namespace tessaro::derarevi::receipt_delivery
