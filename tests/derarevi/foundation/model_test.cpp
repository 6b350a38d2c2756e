/*
 * Checks the building blocks that need no open store: tag data, Base64 and buffers, input checks,
 * conversions, card recognition and masking, signature bitmaps and the parsers of three XML
 * configuration documents. Most tests put a table of inputs and expected answers through static
 * functions. The date tests alone run on the simulated clock, as their answers depend on the
 * current day. Where a common tool such as openssl can read or write the same format, it serves as
 * an independent second opinion.
 */
#include "fixture.h"
#include "tessaro/core/encoding.h"
#include "tessaro/derarevi/model/base64.h"
#include "tessaro/derarevi/model/byte_buffer.h"
#include "tessaro/derarevi/model/input_checks.h"
#include "tessaro/derarevi/model/pin_pad_names.h"
#include "tessaro/derarevi/model/tlv.h"
#include "tessaro/derarevi/model/transaction_details.h"
#include "tessaro/derarevi/model/transaction_utils.h"
#include "tessaro/derarevi/model/utils.h"
#include "tessaro/platform/image/image.h"

namespace tessaro::derarevi {
namespace {

using sim::hex;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using Scheme = CCCardSchemeID;

CEXIccTag tag(std::string name, std::string value) { return CEXIccTag::iccTagWithTag(name, value); }

// Bytes.

TEST(Tlv, TheWalkIsFlatDropsEmptyElementsAndStopsAtTheFirstMisfit) {
  // E1 holds an element of its own, 5A 01 01, which comes out as plain bytes because the walk does
  // not descend. DFAE5A is a single three-byte tag, since AE has its top bit set, and 81 01 is the
  // long form of the length 1.
  const std::string good = "9F02 06 000000001000  9F03 00  E1 03 5A0101  DFAE5A 8101 07  9F02 01 09";
  // Each tail but the empty one is an element cut short or longer than the data, such as 5A 05 01,
  // which promises five bytes and has one. What was read before it must be kept.
  for (const auto tail : {"", "9F", "5A", "5A 82 01", "5A 05 01", "5A 84 80000000", "5A FF 01"}) {
    EXPECT_THAT(
        TlvUtils::extractIccTags(hex(good + tail)),
        ElementsAre(tag("0x9f02", "000000001000"), tag("0xe1", "5a0101"), tag("0xdfae5a", "07"), tag("0x9f02", "09")))
        << tail;
  }
  // 9F02 occurs twice; in the map the later value replaces the earlier one, while the list above
  // keeps both.
  EXPECT_EQ(TlvUtils::extractTagValues(hex(good)).at("9f02"), hex("09"));
  // The limit is on the value and not on the number of length bytes: five bytes with a leading
  // zero still give the largest signed 32-bit number, whereas four bytes that give one more are
  // refused.
  EXPECT_EQ(TlvUtils::getLength(hex("85 007FFFFFFF"))->length, 0x7FFFFFFF);
  EXPECT_FALSE(TlvUtils::getLength(hex("84 80000000")));
}

TEST(Tlv, WritesLengthsThatOpensslReads) {
  // These lengths lie on both sides of the points where the length field grows. 127 fits in one
  // byte, 128 needs two, 256 three and 65536 four, so the header with its one-byte tag goes from 2
  // to 5 bytes.
  for (const std::size_t length : {127, 128, 255, 256, 65535, 65536}) {
    const Bytes element = TlvUtils::tagToDataObject(tag("0x04", std::string(2 * length, '0')));
    const auto parsed = sim::runCommand("openssl asn1parse -inform DER | cut -c1-40", asText(element));
    EXPECT_THAT(replaceAll(parsed.output, " ", ""),
                HasSubstr(fmt::format("hl={}l={}prim", element.size() - length, length)));
  }
  // A pair that is not wholly hexadecimal becomes a zero byte, even 1x with its one good digit. An
  // odd number of digits is refused altogether.
  EXPECT_EQ(TlvUtils::hexToBytes("0a0Bzz1x"), hex("0A 0B 00 00"));
  EXPECT_EQ(TlvUtils::hexToBytes("abc"), std::nullopt);
}

TEST(Base64, ReadsTheStandardVectorsAndWrappedLinesButNoStrayCharacter) {
  const std::pair<std::string_view, std::string_view> vectors[]{
      {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}};
  for (const auto& [text, encoded] : vectors) {
    EXPECT_EQ(CCBase64::base64EncodeString(text), encoded);
    EXPECT_EQ(CCBase64::base64DecodeString(encoded), toBytes(text));
  }
  Bytes everyByte;
  for (int byte = 0; byte < 256; ++byte) everyByte.push_back(byte);
  // openssl breaks its output after 64 characters, so the 344 characters for 256 bytes arrive on
  // six lines and the decoder has to skip the line breaks.
  EXPECT_EQ(CCBase64::base64DecodeString(sim::runCommand("openssl base64", asText(everyByte)).output), everyByte);
  // Missing padding is accepted, but a padding sign in the middle is refused like any other stray
  // character.
  EXPECT_EQ(CCBase64::base64DecodeString("Zm8"), toBytes("fo"));
  for (const auto bad : {"YW!j", "Y=Jj", "YWJjé"}) EXPECT_EQ(CCBase64::base64DecodeString(bad), std::nullopt) << bad;
  EXPECT_EQ(CCBase64::base64EncodeData({}), std::nullopt);
}

TEST(ByteBuffer, GrowsInStepsAndGivesBytesBackInOrder) {
  MutableByteBuffer buffer;
  buffer.appendBytes(Bytes(1024));
  EXPECT_EQ(buffer.capacity(), 1024);
  buffer.addByte(1);
  EXPECT_EQ(buffer.capacity(), 2048);
  // Of the 1024 zeros and the 1 after them, the last two bytes remain, 00 01, and the new bytes go
  // behind them.
  buffer.popBytes(1023);
  buffer.appendBytes(hex("02 03"));
  EXPECT_EQ(buffer.peak(), hex("00 01 02 03"));
  EXPECT_EQ(buffer.getBytes(), hex("00 01 02 03"));
  // Removes more than the four bytes that were there. This is allowed, and an empty buffer then
  // answers with nothing instead of an empty array.
  buffer.popBytes(5);
  EXPECT_EQ(buffer.getBytes(), std::nullopt);
}

// Checks and conversions.

TEST(InputChecks, AcceptAndRefuse) {
  struct Check {
    bool (*accepts)(std::string_view);
    Texts good;
    Texts bad;
  };
  // Transaction keys made of digits show a hidden rule: 79927398713 passes the Luhn check and is
  // good, while 123456789012345 has the sum 68 and is bad, yet the key of sixteen digits is good
  // with the sum 64. The auth code check takes letters and digits of other scripts too, and an
  // email address may have at most 64 characters before the @.
  const Check checks[]{
      {Utils::isValidEmailAddress,
       {"a.b+c@x-y.example", "\"a b\"@x.example", "a@10.0.0.255", "a@[10.0.0.1]"},
       {"", "a..b@x.example", "a@example", "a@b@x.example", "a@-x.example", "a@[10.0.0.256]", "a@x.example\n",
        std::string(65, 'a') + "@x.example"}},
      {Utils::isValidPassword, {"Abcdefg1", "abcdef£1", "ABC DEFg"}, {"Abcdef1", "abcdef@1", "abcd£1£", "abcdefgh"}},
      {Utils::isValidTransactionKey,
       {"1234567890123456", "79927398713", "key-1"},
       {"", "123456789012345", std::string(21, 'k'), "clé"}},
      {Utils::isValidTerminalID, {"12345678"}, {"1234567", "1234567a"}},
      {Utils::isValidPhoneNumber, {"+44123", "0123"}, {"", "+", "01 23"}},
      {Utils::isValidAuthCode, {"A1b2", "é٣"}, {"A-1"}},
  };
  for (const auto& check : checks) {
    for (const auto& text : check.good) EXPECT_TRUE(check.accepts(text)) << text;
    for (const auto& text : check.bad) EXPECT_FALSE(check.accepts(text)) << text;
  }
}

TEST(InputChecks, SayWhatIsWrong) {
  const auto pin = [](OptionalTextView text) {
    return reasonThrownBy([&] { Utils::validateOperatorPin(text, "refund"); });
  };
  EXPECT_EQ(pin(std::nullopt), "DeraReviMobile::refund operator PIN cannot be nil.");
  EXPECT_THAT(pin("123"), EndsWith("must be 4 characters long."));
  // The é takes two bytes but counts as one character, so this PIN passes the length check and
  // fails only on its content.
  EXPECT_THAT(pin("12é4"), EndsWith("contains illegal characters."));
  EXPECT_EQ(pin("1234"), "");
  EXPECT_THAT(reasonThrownBy([] { Utils::validateAuthCode("1234567"); }), EndsWith("longer than 6 characters."));
  // These are 50 characters in 51 bytes, so the limit of 50 counts characters.
  EXPECT_TRUE(Utils::isValidReference(std::string(49, 'r') + "é"));
  EXPECT_EQ(reasonThrownBy([] { Utils::performReferenceChecks(std::string(51, 'r')); }),
            "Reference may have a maximum of 50 characters.");
}

TEST(Conversions, AmountsTimesAndNames) {
  EXPECT_EQ(Utils::stringToMinorAmount("10.29", 2), 1029);
  // In binary fractions 1.005 times 100 falls just short of 100.5 and would round to 100. Exact
  // decimals give 100.5, and the half goes up to 101.
  EXPECT_EQ(Utils::stringToMinorAmount("1.005", 2), 101);
  EXPECT_EQ(Utils::stringToMinorAmount("12.", 2), 1200);
  // An exponent too large for a signed 32-bit number must neither wrap round nor be worked off
  // digit by digit without end; the result stops at the largest 64-bit value.
  EXPECT_EQ(Utils::stringToMinorAmount("1", 4'000'000'000), INT64_MAX);
  // A number without a unit means seconds, the unit may have either case, and a text without
  // digits gives -1. The last product exceeds 64 bits and is held at the maximum.
  const std::pair<std::string_view, std::int64_t> spans[]{
      {"15m", 900}, {"1D", 86400}, {"30s", 30}, {"120", 120}, {"m", -1}, {"", -1}, {"9999999999999999d", INT64_MAX}};
  for (const auto& [text, seconds] : spans) EXPECT_EQ(Utils::timeSpanToSeconds(text), seconds) << text;

  // The CRC-32 of these nine digits is the usual check value for the algorithm, so it confirms the
  // polynomial, the bit order and the final inversion at once.
  EXPECT_EQ(Utils::calculateCRC32(asBytes("123456789")), 0xCBF43926);
  // The result of one replacement is open to the next: &amp;lt; first becomes &lt; and then <.
  EXPECT_EQ(Utils::unescapeXml("&amp;lt;&apos;"), "<'");
  EXPECT_EQ(Utils::P2PEErrorCodeToString(10023), "P2PEImportInternalError");
  EXPECT_EQ(Utils::P2PEErrorCodeToString(10024), "Unknown P2PE Error");
  EXPECT_TRUE(PPUtils::allowsOffline(PPUtils::stringToErrorCode("host_response_timeout")));
  EXPECT_FALSE(PPUtils::allowsOffline(PPUtils::stringToErrorCode("host_response_invalid")));
  EXPECT_TRUE(PinPadUtils::predicateForPinpadNames()("WorldPay-A 1"));
  EXPECT_FALSE(PinPadUtils::predicateForPinpadNames()("melvo 1"));
  // The space is ignored in a PosMate name but counts in a Melvo one.
  EXPECT_TRUE(Utils::isAccessoryNameEqualToStoredName("PosMate 7", "PosMate7"));
  EXPECT_FALSE(Utils::isAccessoryNameEqualToStoredName("Melvo 7", "Melvo7"));
}

TEST(LibraryStatus, OnlyOneOperationLeavesIdle) {
  EXPECT_TRUE(DeraReviMobileStatus::leaveIdle(LibraryState::transaction));
  // The first call has already left idle, so this one is refused and must not overwrite the state.
  EXPECT_FALSE(DeraReviMobileStatus::leaveIdle(LibraryState::tmsUpdate));
  EXPECT_EQ(DeraReviMobileStatus::getState(), LibraryState::transaction);
}

// Cards.

TEST(Cards, SchemesByIssuerNumberAndApplication) {
  // Schemes are compared by address, so each lookup must return the shared object. Six leading
  // digits are required, and stars after them do no harm. Neighbouring numbers mark the borders,
  // as with 352899, which is Jcb, and 352900, which is none.
  const std::pair<std::string_view, const Scheme*> issuers[]{{"476173******0010", Scheme::Visa()},
                                                             {"222100", Scheme::MasterCard()},
                                                             {"272100", nullptr},
                                                             {"601100", Scheme::Discover()},
                                                             {"601110", Scheme::Maestro()},
                                                             {"675924", nullptr},
                                                             {"352899", Scheme::Jcb()},
                                                             {"352900", nullptr},
                                                             {"309500", Scheme::Diners()},
                                                             {"370000", Scheme::Amex()},
                                                             {"47617", nullptr},
                                                             {"47617x", nullptr}};
  for (const auto& [iin, scheme] : issuers) EXPECT_EQ(Scheme::cardSchemeIdForIin(iin), scheme) << iin;
  EXPECT_EQ(Scheme::cardSchemeIdForAid("A0000000043060")->cardSchemeID, 3);
  // The application lookup minds the case, so an identifier in small letters is not found.
  EXPECT_EQ(Scheme::cardSchemeIdForAid("a0000000031010"), nullptr);
  EXPECT_EQ(CCCardSchemeIdEnum::fromInt(1241), 1241);
  EXPECT_EQ(CCCardSchemeIdEnum::fromInt(9401), 0);
}

TEST(Cards, MaskingShowsNoMoreThanItMay) {
  using namespace TransactionUtils;
  // The padding goes first; of the 16 digits left, the first six and the last four stay and six
  // stars stand between them.
  EXPECT_EQ(getMaskedPan("4761739001010010FFF", 6), "476173******0010");
  // Nine digits are too few to show six and four without overlap, so all of them are hidden.
  EXPECT_EQ(getMaskedPan("476173900", 6), "*********");
  EXPECT_EQ(stripFPaddingFromPan("1234F"), "1234F");
  for (const auto track : {";4761739001010010=3012", "4761739001010010=3012", "4761739001010010d3012"}) {
    EXPECT_EQ(getPanFromTrack2(track), "4761739001010010");
    EXPECT_EQ(Utils::expiryDateFromTrack2(track), "3012");
  }
  EXPECT_EQ(getPanFromTrack2(";=3012"), std::nullopt);

  // If the number is not recognised, the whole track turns to stars of the same length: this
  // happens with ten digits, with letters and with a capital D as separator. The expiry date stays
  // readable only when all four digits are there; with 301 the separator and the rest are hidden
  // too.
  const std::pair<std::string_view, std::string_view> tracks[]{
      {";4761739001010010=3012201123?", "476173******0010=3012*******"},
      {";4761739001010010=301220", "476173******0010=3012"},
      {";4761739001010010=301", "476173******0010****"},
      {";4761739001=3012", "****************"},
      {"abcdefghijkl=3012", "*****************"},
      {"4761739001010010D3012", "*********************"},
  };
  for (const auto& [track, masked] : tracks) EXPECT_EQ(getMaskedTrack2Data(track), masked);
  // The three digits after the expiry date are the service code. A leading 2 stands for a chip
  // card and a 1 for a stripe card, and a track without the code is taken for a stripe card.
  EXPECT_FALSE(Utils::isMagstripeCard(";4761739001010010=3012201"));
  EXPECT_TRUE(Utils::isMagstripeCard(";4761739001010010=3012101"));
  EXPECT_TRUE(Utils::isMagstripeCard(";4761739001010010=3012"));
}

TEST(Cards, WhatTheTagsSay) {
  using namespace TransactionUtils;
  const auto maestro = tag("0x4F", "a0000000043060");
  EXPECT_TRUE(canFallForwardOnDecline(std::array{maestro, tag("0x9F39", "07")}));
  EXPECT_FALSE(canFallForwardOnDecline(std::array{maestro, tag("0x9F39", "91")}));
  // Both sets carry 9F5D with the same value; the application decides whether it is read as a
  // spending amount.
  EXPECT_EQ(getOfflineSpendingAmount(std::array{tag("0x84", "A0000000031010"), tag("0x9f5d", "12")}), "12");
  EXPECT_EQ(getOfflineSpendingAmount(std::array{maestro, tag("0x9f5d", "12")}), std::nullopt);
  const std::array unknownApplication{tag("0x84", "B012345678"), tag("0x57", "5413330089010434d3012")};
  // The application is unknown, so the scheme has to come from the number in the track, 541333.
  // That works only if the caller names the tag to look in, whose X may be a capital; the next
  // call names none and finds nothing.
  EXPECT_EQ(getCardSchemeFromTagData(unknownApplication, "0X57"), Scheme::MasterCard());
  EXPECT_EQ(getCardSchemeFromTagData(unknownApplication), nullptr);
}

using Dates = sim::SimulatedTest;

TEST_F(Dates, ACardIsGoodFromItsStartDayToTheEndOfItsLastMonth) {
  // The simulated day is 15 March 2026: a start on 260315 is good and one on 260316 is still to
  // come. Two-digit years turn over between 49 and 50, so 4912 lies in 2049 but 5001 in 1950, and
  // the start 990101 in 1999. A start date needs its day, so 2603 is refused there although it is
  // a valid expiry.
  const std::tuple<std::string_view, std::string_view, int> cases[]{
      {"2603", "", 0},    {"260301", "260315", 0}, {"4912", "990101", 0},    {"2602", "", 5019},    {"5001", "", 5019},
      {"26AB", "", 5020}, {"2613", "", 5020},      {"2603", "260316", 5035}, {"2603", "2603", 5036}};
  for (const auto& [expiry, start, code] : cases) {
    EXPECT_EQ(errorCode(Utils::cardInDate(expiry, start)), code) << expiry << " " << start;
  }
}

TEST_F(Dates, TheGatewaysTimeWinsOverTheDevices) {
  platform::setLocalTimeZone(9h);
  // Fourteen digits from the gateway are shown as they stand, without a shift to the local zone.
  EXPECT_EQ(TransactionUtils::getDateTime("20171215103000", platform::wallTime()), "15/12/2017 10:30:00");
  // One digit is missing, so the device's time is used, in the local zone: 15:03:59 UTC on the
  // 15th is already 00:03:59 on the 16th nine hours further east.
  EXPECT_EQ(TransactionUtils::getDateTime("2017121510300", platform::wallTime()), "16/03/2026 00:03:59");
  // Local midnight was less than four minutes ago, so five minutes back lies on the day before;
  // the day is counted in local time and not in UTC.
  EXPECT_FALSE(Utils::isToday(platform::wallTime() - 5min));
}

TEST(Details, ShowAmountsAndMaskedNumbers) {
  TransactionDetails details{.amount = "1050", .currency = Currency("840", "USD", 2, "$"), .gratuity = 150};
  // The amount and the gratuity are both in minor units: 1050 and 150 make 1200, and the
  // currency's two decimals turn that into 12.00.
  EXPECT_EQ(details.getTotalAmountMajor(), "12.00");
  EXPECT_EQ(details.getTotalAmountMinor(), "1200");
  EXPECT_EQ(details.getAmountPartiallyAuthorisedMajor(), "0.00");
  details.currency.reset();
  // Without a currency the number of decimals is unknown, so the minor units are shown unchanged.
  EXPECT_EQ(details.getGratuityAmountMajor(), "150");

  details.maskPan = "541333******0434";
  details.setIccPan("4761739001010010");
  // The number from the chip takes precedence over maskPan. Once it is emptied below, maskPan is
  // used again, and getPan shows only its last four digits.
  EXPECT_EQ(details.getFullMaskPan(), "476173******0010");
  details.setIccPan("");
  EXPECT_EQ(details.getPan(), "************0434");
}

// Signatures.

/// A frame one pixel thick, that far inside the edges.
Result<Signature> frame(int width, int height, int marginX, int marginY) {
  // The pixels start out blank. If the margins meet, as 100 does in a width of 200, the loops
  // never run and the signature stays empty.
  Signature::Pixels pixels(width * height);
  for (int y = marginY; y < height - marginY; ++y) {
    for (int x = marginX; x < width - marginX; ++x) {
      pixels[y * width + x] = x == marginX || y == marginY || x == width - marginX - 1 || y == height - marginY - 1;
    }
  }
  return Signature::initWithDetailsArray(pixels, width, height, SignatureFormat::numberPerPixel);
}

TEST(Signatures, AreScaledOnlyIfCroppingChangedBothSides) {
  const auto size = [](const Result<Signature>& signature) {
    return signature ? fmt::format("{}x{}", signature->getWidth(), signature->getHeight())
                     : std::to_string(signature.error().code);
  };
  EXPECT_EQ(size(frame(200, 30, 0, 0)), "200x30");
  // Cropping took rows but no columns, so the width stays at 160 although scaling would bring it
  // down to 150.
  EXPECT_EQ(size(frame(160, 30, 0, 10)), "160x10");
  // Cropping leaves 98 by 298. The longer side is brought to 150, and 98 times 150 / 298 is 49.3,
  // hence 49.
  EXPECT_EQ(size(frame(100, 300, 1, 1)), "49x150");
  EXPECT_EQ(size(frame(200, 200, 100, 100)), "120002");
  EXPECT_EQ(size(frame(100, 100, 0, 0)), "120003");
  EXPECT_EQ(size(frame(160, 30, 10, 1)), "120004");
  // Cropping leaves 598 by 28, which at a width of 150 would be only about 7 rows high. The frame
  // of 6000 would come to less than one row and must fail in the same way.
  EXPECT_EQ(size(frame(600, 30, 1, 1)), "120005");
  EXPECT_EQ(size(frame(6000, 30, 1, 1)), "120005");
  EXPECT_EQ(size(Signature::initWithDetailsArray({1}, 1, 1, static_cast<SignatureFormat>(2))), "120000");
  // The product is 1 in 32 bits.
  EXPECT_EQ(size(Signature::initWithDetailsArray({1}, INT32_MAX, INT32_MAX, SignatureFormat::numberPerPixel)),
            "120001");
}

TEST(Signatures, ThinStrokesSurviveScalingAndReachThePng) {
  // The 600 by 200 pixels left after cropping shrink to a quarter, so each pixel of the image
  // covers a block of 4 by 4. A stroke one pixel thick survives on all four sides only if a single
  // dark pixel blackens its block.
  const auto image = platform::fromPng(fromBase64(frame(602, 202, 1, 1)->getPNG()).value()).value();
  ASSERT_EQ(image.width, 150);
  ASSERT_EQ(image.height, 50);
  for (std::size_t y = 0; y < 50; ++y) {
    for (std::size_t x = 0; x < 150; ++x) {
      const bool onEdge = x == 0 || y == 0 || x == 149 || y == 49;
      ASSERT_EQ(image.pixel(x, y), onEdge ? platform::kBlackPixel : platform::kWhitePixel) << x << "," << y;
    }
  }
}

// Configuration documents.

TEST(MerchantAccounts, TheCardAndCurrencyChooseAndOtherwiseTheFirstOfItsKind) {
  // A currency before the first account is dropped, but one behind a closed account still counts
  // for that account, which is how visa comes to accept GBP. The stray Merchant in the same place
  // changes nothing.
  const auto accounts = TmsMerchantAccounts::buildInstance(R"(<All><Currency char-code="XXX"/>
    <MerchantAccount><Merchant number="amex"/><CardScheme id="4"/><CardScheme id="9401"/><Currency char-code="USD"/>
    </MerchantAccount>
    <MerchantAccount><Merchant number="mastercard"/><CardScheme id="2"/><Currency char-code="USD" symbol="late"/>
    </MerchantAccount>
    <MerchantAccount> <Merchant number="visa">A &amp; B</Merchant><CardScheme id="1"/><CardScheme id="77"/>
    </MerchantAccount><Currency char-code="GBP"/><Merchant number="stray"/>
    <MerchantAccount><Merchant number="cheque"/><CardScheme id="9402"/></MerchantAccount></All>)")
                            .value();
  const auto find = [&](std::string_view method, std::string_view code, OptionalTextView aid, OptionalTextView pan) {
    const auto* account = accounts.findMerchantAccountByPaymentMethod(method, Currency("", code, 2, ""), aid, pan);
    return account->merchantDetails->merchantIdentifier;
  };
  EXPECT_EQ(find(kCEMPaymentMethodCard, "GBP", "A0000000031010", {}), "visa");
  EXPECT_EQ(find(kCEMPaymentMethodCard, "GBP", "unknown", {}), "visa");
  EXPECT_EQ(find(kCEMPaymentMethodCard, "USD", {}, "374245*****1006"), "amex");
  // Six digits alone do not select the scheme, as the full masked number above does. The answer
  // falls back to mastercard and not to amex, which stands earlier in the document but is the
  // account that answers for cash.
  EXPECT_EQ(find(kCEMPaymentMethodCard, "USD", {}, "374245"), "mastercard");
  EXPECT_EQ(find(kCEMPaymentMethodCard, "GBP", {}, "************0010"), "mastercard");
  // The scheme fits visa but the currency does not, and a match on the scheme alone is not enough.
  EXPECT_EQ(find(kCEMPaymentMethodCard, "EUR", "A0000000031010", {}), "mastercard");
  EXPECT_EQ(find(kCEMPaymentMethodCheque, "EUR", {}, {}), "cheque");
  EXPECT_EQ(find(kCEMPaymentMethodCash, "EUR", {}, {}), "amex");
  // Text is collected from the end of the previous account: a line break and four spaces before
  // this account and one space inside it end up in front of the name.
  EXPECT_EQ(accounts.merchantAccounts().at(2).merchantDetails->merchantName, "\n     A & B");

  const auto currencies = accounts.availableCurrencies();
  EXPECT_THAT(currencies.at(kCEMPaymentMethodCard),
              ElementsAre(Currency("", "GBP", 0, ""), Currency("", "USD", 0, "late")));
  EXPECT_EQ(currencies.at(kCEMPaymentMethodCash).size(), 1);
  // The cheque account names no currency, yet its method still has an entry; at() would throw
  // without one.
  EXPECT_THAT(currencies.at(kCEMPaymentMethodCheque), ElementsAre());
  EXPECT_EQ(TmsMerchantAccounts::buildInstance("<None/>")->findFirstMatchMerchantAccountForPaymentMethod(
                kCEMPaymentMethodCard),
            nullptr);
}

TEST(TerminalConfigurations, OnlyTheLongestMatchingApplicationAnswers) {
  const auto configuration = TerminalConfiguration::buildInstance(R"(<T><Config type="EMV" interface="contact">
    <Application name="any Visa" rid="A000000003"><Tag id="0x9F33">AA</Tag><Tag id="0x9F35">22</Tag></Application>
    <Application name="credit" aid="A0000000031010"><Tag id="0x9F33">E0&#70;8</Tag> <Tag id="0x9F35"/></Application>
    <Application aid="A0000000041010"><Tag id="0x9F33">BB</Tag></Application></Config>
    <Config type="EMV" interface="contactless"><Application name="other" aid="A000000025"><Tag id="0x9F33">CC</Tag>
    </Application></Config></T>)")
                                 .value();
  EXPECT_EQ(configuration.applications().size(), 3);
  // The credit entry matches more of the identifier than the one with only a rid. Its empty value
  // therefore means no answer, and the 22 of the broader entry is not used in its place.
  EXPECT_EQ(configuration.getTagValueForIdentifier("A0000000031010", "0x9f35", true), std::nullopt);
  // This identifier shares only the rid with the first entry, so that one answers, and its AA is
  // returned in small letters.
  EXPECT_EQ(configuration.getTagValueForIdentifier("A0000000032010", "0x9f33", true), "aa");

  const std::array tags{tag("0x4f", "A0000000032010"), tag("0x84", "A000000025"), tag("0x9F06", "A000000003101001")};
  // The value in 9F06 begins with the identifier of the credit entry, whose E0F8 wins over the AA
  // that 4F would lead to. The F is written as &#70; in the document, so character references must
  // be resolved inside a value.
  EXPECT_EQ(TransactionUtils::getTerminalCapabilitiesFromTerminalConfiguration(tags, &configuration), "e0f8");
}

TEST(P2peConfigurations, EachSectionSpeaksOnlyForItsOwnDevice) {
  const auto configuration = P2PEConfiguration::buildInstance(R"(<P>
    <PciP2PEConfig device="Melvo" model="M010"><SerialNumber>A&amp;1</SerialNumber><SerialNumber/><Version>x</Version>
      <Firmware><Version preferred="true">7</Version><Version>8</Version></Firmware>
      <PaymentApplication><Version>1</Version><Version>2</Version><Version/></PaymentApplication>
      <File name="a" version="1" hash="h1" hashType="MD5" preferred="true"/>
      <File name="a" version="2" hash="h2" hashType="SHA"/><File name="b" version="1" hash="h3"/></PciP2PEConfig>
    <PciP2PEConfig device="Melvo"><SerialNumber>intruder</SerialNumber></PciP2PEConfig>
    <PciP2PEConfig device="Melvo" model="M007"/></P>)")
                                 .value();
  // The section without a model is left out, so its serial number cannot get into the whitelist of
  // M010.
  EXPECT_EQ(configuration.deviceConfigurations().size(), 2);
  EXPECT_EQ(configuration.getDeviceWhitelist("Melvo", "M010"), Texts{"A&1"});
  // A section without serial numbers answers with nothing, which a caller can tell apart from a
  // list.
  EXPECT_EQ(configuration.getDeviceWhitelist("Melvo", "M007"), std::nullopt);
  EXPECT_EQ(configuration.getDeviceWhitelist("melvo", "M010"), std::nullopt);
  EXPECT_EQ(configuration.getSupportedFirmwareForDevice("Melvo", "M010"), (Texts{"7", "8"}));
  EXPECT_EQ(configuration.getPreferredFirmwareForDevice("Melvo", "M010"), "7");
  // No payment application version is marked as preferred, so 2 is chosen over 1, and the empty
  // entry after it does not count.
  EXPECT_EQ(configuration.getPreferredPaymentApplicationForDevice("Melvo", "M010"), "2");
  EXPECT_EQ(configuration.getPreferredVersionForFilename("Melvo", "M010", "a"), "1");
  EXPECT_EQ(configuration.getConfigurationFilesForDevice("Melvo", "M010", "SHA", "a")->at(0).hashValue, "h2");

  const P2PEConfiguration::Files onPad{{"a"}, {"b"}, {"a"}};
  // The names follow the files on the pad, so a appears twice because it is there twice. b is left
  // out because its entry has no hash type and so does not match MD5.
  EXPECT_EQ(configuration.getConfigurationFilenamesToCheckForDevice("Melvo", "M010", "MD5", onPad), (Texts{"a", "a"}));
  EXPECT_EQ(configuration.getConfigurationFilenamesToCheckForDevice("Melvo", "M007", "MD5", onPad), std::nullopt);
}

}  // namespace
}  // namespace tessaro::derarevi
