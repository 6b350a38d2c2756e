/*
 * Pins down the rules of CEXRequest::validate() through the message of the check that fails first.
 * The fixture owns one request, which starts out as a valid Test request and is built anew for
 * each test. Changes made by with() or by direct assignment pile up, while trying() puts the old
 * value back, so the lines of a test depend on those before them and cannot be reordered freely.
 * Where a faulty value is left in place and a later change brings up another message, the order of
 * the two checks is fixed as well.
 */
#include "samples.h"
#include "sim/kit/fixture.h"
#include "tessaro/derarevi/xml_client/errors.h"

namespace tessaro::derarevi {
namespace {

using R = CEXRequest;

/// Each test changes one request step by step, and so also shows which check comes first.
class ValidationTest : public sim::SimulatedTest {
 protected:
  // A success becomes the word "valid", so that one string comparison covers both outcomes.
  std::string verdict() const {
    const Result<> result = request.validate();
    return result ? "valid" : result.error().description;
  }

  /// The verdict after a change that stays.
  template <typename Field>
  std::string with(Field R::*field, std::type_identity_t<Field> value) {
    // Field is deduced from the member pointer alone, because type_identity_t keeps the value out
    // of deduction. That lets callers pass a literal, an enum or a braced list, and {} resets an
    // optional field.
    request.*field = std::move(value);
    return verdict();
  }

  /// The verdict on a change that is taken back.
  template <typename Field>
  std::string trying(Field R::*field, std::type_identity_t<Field> value) {
    // After the swap, value holds the old content, so an optional that was unset is unset again
    // afterwards.
    std::swap(request.*field, value);
    const std::string result = verdict();
    request.*field = std::move(value);
    return result;
  }

  CEXRequest request = bareRequest(RequestType::test);
};

TEST_F(ValidationTest, TheTerminalIsRequired) {
  // Replaces the fixture's request to drop its terminal data. Each field filled in below uncovers
  // the next one required.
  request = {.requestType = RequestType::test};
  const std::string message = "SoftwareName must be specified for Test requests";
  // The message appears twice in the error: as its description and again in the map under the
  // validation key.
  EXPECT_EQ(request.validate().error(),
            (Error{"DeraReviXmlErrorDomain", -1, message, {{"DeraReviXmlErrorKeyValidationError", message}}}));
  EXPECT_EQ(with(&R::softwareName, "Till"), "SoftwareVersion must be specified for Test requests");
  EXPECT_EQ(with(&R::softwareVersion, "1"), "TerminalId must be specified for Test requests");
  EXPECT_EQ(with(&R::terminalId, "12345678"), "TransactionKey must be specified for Test requests");
  EXPECT_EQ(with(&R::transactionKey, "k"), "valid");
}

TEST_F(ValidationTest, TextsHaveTheirFormats) {
  // Each row gives the name used in the message, the field, and texts to accept and to refuse. The
  // lists of good texts may be empty: the request already holds a valid TerminalId and
  // TransactionKey, and a card hash or reference is not valid alone.
  const struct {
    std::string name;
    OptionalText R::*field;
    // The limit of 50 for SoftwareName is not in bytes: 49 letters and an é take 51 bytes in UTF-8
    // and still pass.
    std::vector<std::string> good;
    // Nor is the limit in code points: 49 letters and one emoji are 50 of those, but 51 UTF-16
    // units, and are refused. The address ending in a line break makes sure that the whole text is
    // matched.
    std::vector<std::string> bad;
  } rules[] = {
      {"OriginatingIPAddress", &R::originatingIpAddress, {"255.0.10.199"}, {"256.0.0.1", "1.2.3", "1.2.3.4\n"}},
      {"SoftwareName", &R::softwareName, {std::string(49, 'x') + "é"}, {"", std::string(49, 'x') + "😀"}},
      {"SoftwareVersion", &R::softwareVersion, {std::string(20, 'x')}, {"", std::string(21, 'x')}},
      {"TerminalId", &R::terminalId, {}, {"1234567", "1234567a", "123456789"}},
      {"TransactionKey", &R::transactionKey, {}, {""}},
      {"DeraReviReference", &R::deraReviReference, {kSomeReference}, {std::string(35, 'x')}},
      {"CardHash", &R::cardHash, {}, {std::string(29, 'x')}},
      {"CardReference", &R::cardReference, {}, {""}},
      {"CurrencyCode", &R::currencyCode, {"826", "gbP"}, {"82", "GB1", "EURO"}},
      {"Amount", &R::amount, {"10", "1.25", ".5", "5."}, {"", ".", "-1", "1,5", "1.2.3"}},
      {"CSC", &R::csc, {"123", "1234"}, {"12", "12345", "12a"}},
  };
  // trying() undoes each text, so a refused value cannot spoil the next row.
  for (const auto& [name, field, good, bad] : rules) {
    for (const std::string& text : good) EXPECT_EQ(trying(field, text), "valid") << text;
    for (const std::string& text : bad) EXPECT_EQ(trying(field, text), name + " has an invalid format") << text;
  }
  // The reference itself is well formed here, so the check gets as far as the missing hash.
  EXPECT_EQ(trying(&R::cardReference, kSomeReference), "CardHash and CardReference must be specified");
  // The first product is empty and passes, which shows that the check goes on to later entries.
  EXPECT_EQ(trying(&R::products, std::vector<CEXProduct>{{}, {.amount = "x"}}), "ProductAmount has an invalid format");
  EXPECT_EQ(trying(&R::products, std::vector<CEXProduct>{{.currencyCode = "1"}}),
            "ProductCurrencyCode has an invalid format");
}

TEST_F(ValidationTest, DatesAreCheckedByLengthOnly) {
  // The default format yyMM has four characters. "12/30" has five and fails, while "soon" has four
  // and passes, since the characters themselves are not examined.
  EXPECT_EQ(with(&R::expiryDate, "12/30"), "ExpiryDate does not conform to ExpiryDateFormat");
  EXPECT_EQ(with(&R::expiryDate, "soon"), "valid");
  // Formats are matched exactly: upper-case years and a trailing space are both refused.
  EXPECT_EQ(trying(&R::expiryDateFormat, "YYMM"), "ExpiryDateFormat has an invalid format");
  EXPECT_EQ(trying(&R::expiryDateFormat, "dd/MM/yyyy "), "ExpiryDateFormat has an invalid format");
  EXPECT_EQ(trying(&R::expiryDateFormat, {}), "ExpiryDate and ExpiryDateFormat must be specified");
  EXPECT_EQ(trying(&R::startDate, ""), "StartDate does not conform to StartDateFormat");
  // This text has 19 characters against the 13 of the default ddMMyy HHmmss. The format set two
  // steps later also has 19.
  EXPECT_EQ(with(&R::offlineDateTime, "2026-03-15 15:03:59"),
            "OfflineDateTime does not conform to OfflineDateTimeFormat");
  // Without a format the message speaks of OfflineDate, not OfflineDateTime.
  EXPECT_EQ(with(&R::offlineDateTimeFormat, {}), "OfflineDate and OfflineDateFormat must be specified");
  EXPECT_EQ(with(&R::offlineDateTimeFormat, "yyyy-MM-dd HH:mm:ss"), "valid");
}

TEST_F(ValidationTest, EmailAddresses) {
  // The good addresses include a quoted name with an escaped quote and a space, an IP address in
  // brackets, and a host without a dot.
  for (const auto* good : {"a@b.c", R"("a \" b".c@[10.0.0.1])", "o'hara+x@host"})
    EXPECT_TRUE(R::isValidEmailAddress(good)) << good;
  for (const auto* bad : {"", "a@@b.c", "a.@b", "a b@c", "é@b", "a@b\n"})
    EXPECT_FALSE(R::isValidEmailAddress(bad)) << bad;
  // An opening quote followed by two million letters and no closing quote must simply be refused,
  // without exhausting the stack.
  EXPECT_FALSE(R::isValidEmailAddress('"' + std::string(2'000'000, 'a')));
  // The second entry has no address, which counts as a bad format. This list stays in place, yet
  // the next two lines report other fields, so card holder addresses are checked before delivery
  // and delivery before invoice.
  EXPECT_EQ(with(&R::invoiceEmailAddresses, {{"a@b"}, {}}), "InvoiceEmailAddress has an invalid format");
  EXPECT_EQ(with(&R::deliveryEmailAddresses, {{"a"}}), "DeliveryEmailAddress has an invalid format");
  EXPECT_EQ(with(&R::cardHolderEmailAddresses, {{"a"}}), "CardHolderEmailAddress has an invalid format");
}

TEST_F(ValidationTest, EachTypeHasItsRequirements) {
  using enum RequestType;
  // Maps a type to the first field it asks for when nothing but the terminal is given.
  const std::pair<RequestType, std::string> firstMissing[] = {{auth, "Amount"},
                                                              {offline, "Amount"},
                                                              {deferredAuth, "Amount"},
                                                              {conf, "DeraReviReference"},
                                                              {refund, "DeraReviReference"},
                                                              {iccManagement, "SubType"},
                                                              {query, "SubType"},
                                                              {void_, "VoidReason"},
                                                              {voiceReferralNotification, "VoiceReferralResult"}};
  for (const auto& [type, name] : firstMissing) {
    EXPECT_EQ(trying(&R::requestType, type),
              name + " must be specified for " + std::string(wireText(type)) + " requests");
  }
  // These types are content with the terminal alone.
  for (const auto type : {partialConfirm, update, event}) EXPECT_EQ(trying(&R::requestType, type), "valid");
  // A single recurring value is enough to be refused outside a Recurring request.
  EXPECT_EQ(trying(&R::recurringRegularMaximumPayments, 1),
            "Recurring properties cannot be specified for Test requests");

  // Set directly, because a Test request is not the subject here; the type changes in the next
  // line.
  request.subType = "FraudState";
  EXPECT_EQ(with(&R::requestType, iccManagement), "Invalid SubType for ICCManagement request");
  EXPECT_EQ(trying(&R::subType, "PublicKeyUpdate"), "valid");
  // FraudState is a proper SubType for a Query, so the check moves on to its reference, and the
  // message names the SubType instead of the type. CardScheme needs no reference.
  EXPECT_EQ(with(&R::requestType, query), "DeraReviReference must be specified for FraudState requests");
  EXPECT_EQ(trying(&R::subType, "CardScheme"), "valid");
  EXPECT_EQ(trying(&R::subType, "Cash"), "Invalid SubType for Query request");

  request = bareRequest(voiceReferralNotification);
  // An accepted referral needs an AuthCode, and that is asked for before the reference.
  EXPECT_EQ(with(&R::voiceReferralResult, VoiceReferralResult::accepted),
            "AuthCode must be specified for VoiceReferralNotification requests");
  EXPECT_EQ(with(&R::authCode, "1"), "DeraReviReference must be specified for VoiceReferralNotification requests");

  request = bareRequest(refund);
  // A refund can do without a DeraReviReference if it has a card or the SubType Cheque. Even a PAN
  // of "1" will do at this point.
  EXPECT_EQ(trying(&R::pan, "1"), "valid");
  EXPECT_EQ(trying(&R::subType, "Cheque"), "valid");
}

TEST_F(ValidationTest, ASaleHasExactlyOneKindOfCard) {
  request = bareRequest(RequestType::auth);
  EXPECT_EQ(with(&R::amount, "10"), "CardDetails must be specified for Auth requests (ICC, Track2 or PAN)");
  // Cash lifts the need for card details, and so does the wallet property below.
  EXPECT_EQ(trying(&R::subType, "Cash"), "valid");
  EXPECT_EQ(trying(&R::extendedProperties, std::vector<CEXExtendedProperty>{{"Digital-Wallet"}, {"digital-wallet"}}),
            "valid");
  // Assigned directly because a hash without its reference would not be valid. With 28 characters
  // it has the proper length, and together the two stand in for a card.
  request.cardHash = std::string(28, 'h');
  EXPECT_EQ(with(&R::cardReference, kSomeReference), "valid");

  request = chipSale();
  // The chip tags are still there, so adding a track gives two kinds of card.
  EXPECT_EQ(trying(&R::track2, "AB"), "Ambiguous CardDetails. Multiple settings supplied");
  // An unset ICCType and an empty one give different messages.
  EXPECT_EQ(trying(&R::iccType, {}), "ICCType must be specified for ICCTag details");
  EXPECT_EQ(trying(&R::iccType, ""), "ICCType has an invalid format");
  EXPECT_EQ(trying(&R::iccTags, {{.tag = "", .value = "00"}}), "ICCTag Name must be specified for ICCTag details");
  EXPECT_EQ(trying(&R::iccTags, {{.tag = "0x95"}}), "ICCTag Value must be specified for ICCTag details");
}

TEST_F(ValidationTest, KeyedCards) {
  request = bareRequest(RequestType::preAuth);
  // The last digit breaks the Luhn sum: 4111111111111111 adds up to 30, this number to 31, which
  // is not a multiple of 10.
  EXPECT_EQ(with(&R::pan, "4111111111111112"), "PAN has an invalid format");
  // Passes the Luhn check but is too short with its 11 digits.
  EXPECT_EQ(with(&R::pan, "79927398713"), "PAN has an invalid format");
  // An x in place of a digit is accepted, so the next complaint is about the missing expiry date.
  EXPECT_EQ(with(&R::pan, "476173900101x010"), "ExpiryDate must be specified for manual card details");
  EXPECT_EQ(with(&R::expiryDate, "3012"), "valid");
  EXPECT_EQ(with(&R::issueNumber, "123"), "IssueNumber has an invalid format");
}

TEST_F(ValidationTest, Tracks) {
  request = bareRequest(RequestType::preAuth);
  // The element type is spelled out because the list mixes literals with std::string. In order,
  // the texts lack the start sentinel, are empty, have 41 characters, have no end sentinel, and
  // have two characters after it.
  for (const std::string& bad :
       std::vector<std::string>{"4111=3012", "", ";" + std::string(39, '1') + "?", ";", ";41?11"}) {
    EXPECT_EQ(with(&R::track2, bad), "Track2 has an invalid format") << bad;
  }
  // The error is the same for all five texts, so the console is what tells the causes apart. The
  // spelling must match the printed message exactly.
  EXPECT_THAT(console.lines(),
              testing::ElementsAre("Track2 Regex failed", "Track2 length check failed", "Track2 length check failed",
                                   "Track2 end sentinal check failed", "Track2 end sentinal check failed"));
  // One character may follow the end sentinel, and a long run of hexadecimal digits passes without
  // sentinels.
  for (const std::string& good :
       std::vector<std::string>{";4111111111111111=3012?", ";4111111111111111=3012?5", std::string(96, 'f')}) {
    EXPECT_EQ(with(&R::track2, good), "valid") << good;
  }
  EXPECT_EQ(with(&R::track3, std::string(108, '1')), "Track3 has an invalid format");
  // The bad Track3 is still set, so Track1 is checked before it.
  EXPECT_EQ(with(&R::track1, std::string(80, '1')), "Track1 has an invalid format");
}

TEST_F(ValidationTest, ThreeDSecure) {
  using Status = ThreeDSecureTransactionStatus;
  const std::string unpaired = "3DSecureCardHolderEnrolled must be set with 3DSecureTransactionStatus";
  // The ECI is too long from the start, but that is not reported until both status fields are in
  // order.
  EXPECT_EQ(with(&R::threeDSecureECI, "123"),
            "3-D Secure data missing 3DSecureCardHolderEnrolled and 3DSecureTransactionStatus");
  // An explicit none counts as a value that has been set, so its partner is missing.
  EXPECT_EQ(trying(&R::threeDSecureTransactionStatus, Status::none), unpaired);
  EXPECT_EQ(with(&R::threeDSecureCardHolderEnrolled, ThreeDSecureCardHolderEnrolled::yes), unpaired);
  // Now that the pair is complete, a failed authentication is refused before the ECI is looked at.
  EXPECT_EQ(with(&R::threeDSecureTransactionStatus, Status::failed),
            "Unable to authorise failed 3-D Secure authentication");
  EXPECT_EQ(with(&R::threeDSecureTransactionStatus, Status::successful), "ECI has an invalid length");
  EXPECT_EQ(with(&R::threeDSecureECI, "x"), "ECI has an invalid format");
  EXPECT_EQ(with(&R::threeDSecureECI, "05"), "valid");
  // The IAV and its algorithm must come together; the algorithm's format is checked after that.
  EXPECT_EQ(with(&R::threeDSecureIAV, "AAAB"), "3DSecureIAV must be set with 3DSecureIAVAlgorithm");
  EXPECT_EQ(with(&R::threeDSecureIAVAlgorithm, "x"), "IAVAlgorithm has an invalid format");
  EXPECT_EQ(with(&R::threeDSecureIAVAlgorithm, "2"), "valid");
}

TEST_F(ValidationTest, ActingOnARecurringSchedule) {
  EXPECT_EQ(with(&R::requestType, RequestType::recurring), "Invalid SubType for Recurring request");
  // SubTypes are case-sensitive: "setup" is not "Setup".
  EXPECT_EQ(with(&R::subType, "setup"), "Invalid SubType for Recurring request");
  request.amount = "1";
  // Cancel refuses the amount, while Process and AdHoc accept it and go on to ask for the
  // reference.
  EXPECT_EQ(with(&R::subType, "Cancel"), "Amount cannot be specified for Cancel requests");
  EXPECT_EQ(with(&R::subType, "Process"), "DeraReviReference must be specified for Process requests");
  request.subType = "AdHoc";
  EXPECT_EQ(with(&R::deraReviReference, kSomeReference), "valid");
  EXPECT_EQ(trying(&R::recurringActionDate, "150326"), "RecurringActionDateFormat has an invalid format");
  // The format is valid now but the date is absent, and that is reported as not matching.
  EXPECT_EQ(with(&R::recurringActionDateFormat, "ddMMyy"),
            "RecurringActionDate does not conform to RecurringActionDateFormat");
  EXPECT_EQ(with(&R::recurringActionDate, "150326"), "valid");
  // This value and the next stay set, and each new group takes over the message: Final is checked
  // before Initial, and Initial before Regular. A format alone counts as a property of its group.
  EXPECT_EQ(with(&R::recurringRegularAmount, "1"),
            "RecurringRegular properties cannot be specified for AdHoc requests");
  EXPECT_EQ(with(&R::recurringInitialDate, "1"), "RecurringInitial properties cannot be specified for AdHoc requests");
  EXPECT_EQ(with(&R::recurringFinalDateFormat, "d"),
            "RecurringFinal properties cannot be specified for AdHoc requests");
}

TEST_F(ValidationTest, SettingUpARecurringSchedule) {
  request.requestType = RequestType::recurring;
  EXPECT_EQ(with(&R::subType, "Setup"), "UserReference must be specified for Setup requests");
  // The frequency is still unset, and its text -1 ends up in the message.
  EXPECT_EQ(with(&R::userReference, "gym"), "RecurringRegularAmount must be specified for -1 requests");
  // Initial and Final amounts are extras that need a regular schedule to go with.
  EXPECT_EQ(trying(&R::recurringFinalAmount, "1"),
            "RecurringRegular properties must be specified with RecurringFinal properties");
  EXPECT_EQ(trying(&R::recurringInitialAmount, "1"),
            "RecurringRegular properties must be specified with RecurringInitial properties");
  EXPECT_EQ(trying(&R::recurringRegularAmount, "1"), "RecurringRegularFrequency must be specified for Setup requests");
  // AdHoc has no regular amount to ask for, in contrast to Monthly in the next step.
  EXPECT_EQ(trying(&R::recurringRegularFrequency, Frequency::adHoc), "valid");
  EXPECT_EQ(with(&R::recurringRegularFrequency, Frequency::monthly),
            "RecurringRegularAmount must be specified for Monthly requests");
  EXPECT_EQ(with(&R::recurringRegularAmount, "x"), "RecurringRegularAmount has an invalid format");
  EXPECT_EQ(with(&R::recurringRegularAmount, "1000"), "valid");

  EXPECT_EQ(trying(&R::amount, "1"), "Amount cannot be specified for Setup requests");
  // An empty text counts as specified, here and for the action date.
  EXPECT_EQ(trying(&R::deraReviReference, ""), "DeraReviReference cannot be specified for Setup requests");
  EXPECT_EQ(trying(&R::recurringActionDate, ""),
            "RecurringActionDate and RecurringActionDateFormat cannot be specified for Setup requests");
  EXPECT_EQ(trying(&R::recurringRegularMaximumPayments, -1), "RecurringRegularMaximumPayments must be >= 0");
  // A bare day is not accepted as an end date format, although the initial date takes it further
  // down.
  EXPECT_EQ(trying(&R::recurringRegularEndDateFormat, "dd"), "RecurringRegularEndDateFormat has an invalid format");
  EXPECT_EQ(trying(&R::recurringRegularEndDate, "15"), "RecurringRegularEndDateFormat has an invalid format");
  EXPECT_EQ(with(&R::recurringRegularStartDateFormat, "ddMMyyyy"),
            "RecurringRegularStartDate and RecurringRegularStartDateFormat must be specified");
  // Six characters against the eight of ddMMyyyy.
  EXPECT_EQ(with(&R::recurringRegularStartDate, "150326"),
            "RecurringRegularStartDate does not conform to RecurringRegularStartDateFormat");
  EXPECT_EQ(with(&R::recurringRegularStartDate, "15032026"), "valid");

  // The amount is asked for first, then the format of the date.
  EXPECT_EQ(with(&R::recurringInitialDate, "15"), "RecurringInitialAmount must be specified with RecurringInitialDate");
  EXPECT_EQ(with(&R::recurringInitialAmount, "5"),
            "RecurringInitialDate and RecurringInitialDateFormat must be specified");
  EXPECT_EQ(with(&R::recurringInitialDateFormat, "dd"), "valid");
  // A final payment needs something that ends the schedule, and this is checked before the format.
  // The 12 payments set next settle it and bring the bad amount to light.
  EXPECT_EQ(with(&R::recurringFinalAmount, "x"),
            "RecurringFinalAmount must be specified with RecurringFinalDate, RecurringRegularEndDate or "
            "RecurringRegularMaximumPayments");
  EXPECT_EQ(with(&R::recurringRegularMaximumPayments, 12), "RecurringFinalAmount has an invalid format");
  EXPECT_EQ(with(&R::recurringFinalAmount, "7"), "valid");
  EXPECT_EQ(trying(&R::recurringFinalDate, "15"), "RecurringFinalDate and RecurringFinalDateFormat must be specified");
  // An AdHoc schedule rules out the final payment that was valid a moment ago.
  EXPECT_EQ(with(&R::recurringRegularFrequency, Frequency::adHoc),
            "RecurringFinal cannot be specified with RecurringRegularFrequency AdHoc");
}

}  // namespace
}  // namespace tessaro::derarevi
