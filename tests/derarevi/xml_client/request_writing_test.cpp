/*
 * Turns CEXRequest values into XML and compares the text character by character, so the order of
 * elements and attributes and the choice of quotes are fixed here too. The written() helper
 * produces the whole document, and part() cuts one element out of it. These tests do not call
 * validate(), which lets them use values such as a PAN of "P" just to show where a field lands.
 * The last two tests go beyond exact XML: one has xmllint read a document back, the other examines
 * description().
 */
#include "samples.h"
#include "sim/kit/fixture.h"

namespace tessaro::derarevi {
namespace {

using testing::HasSubstr;
using testing::Not;
using RequestWritingTest = sim::SimulatedTest;

std::string written(const CEXRequest& request) {
  // A new writer for each call makes the result one complete document, even when a test changes a
  // request and writes it again.
  CEXXmlWriter writer(XmlEncoding::utf8);
  return request.generateRequestXml(writer);
}

/// The first element of that name, with its tags, or "".
std::string part(const CEXRequest& request, const std::string& name) {
  const std::string xml = written(request);
  // The closing bracket is left out of the search so that a start tag with attributes matches as
  // well. A longer name with the same beginning would match too, so pick names that no earlier
  // element starts with.
  const std::size_t start = xml.find("<" + name);
  if (start == std::string::npos) return "";
  // The 3 counts the slash and the two angle brackets of the end tag. If a CAT element starts at
  // 10 and its end tag at 16, the length is 16 + 3 + 3 - 10 = 12. The element must have a separate
  // end tag to be cut out this way.
  return xml.substr(start, xml.find("</" + name + ">") + name.size() + 3 - start);
}

TEST_F(RequestWritingTest, AChipSaleIsExactlyThis) {
  CEXRequest request = chipSale();
  request.contactless = true;
  request.addIccTag({"0x50", IccTagValueType::string, "VISA"});
  // By position these are make, model, firmware name, firmware version and serial number. The XML
  // puts the serial number third, ahead of the firmware.
  request.pointOfInteraction = {"Melvo", "M10", "OS", "1.2", "007"};
  request.machineReference = "till 3";
  // From here to the delivery address, values are set that must not show up in the XML: an Auth
  // carries neither of the next two, chip data wins over the track, and a DCC block needs an
  // amount.
  request.authCode = "not for an Auth";
  request.allowMultipleConfirms = false;
  request.track2 = "hidden by the chip";
  request.cexDcc = CEXDcc{.currencyCode = "without an amount"};
  // emplace() makes the optional present but empty, and neither an empty property list nor an
  // empty delivery address writes an element.
  request.extendedProperties.emplace();
  request.deliveryAddress.emplace();
  // The amount is in the default minor unit and therefore has no unit attribute. In the same way,
  // the asciiHex tag has no type while the string tag names its own.
  EXPECT_EQ(written(request),
            "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><Request type='DeraReviXML' version='1.5.0'>"
            "<TransactionDetails><MessageType>Auth</MessageType><Amount>1234</Amount></TransactionDetails>"
            "<TerminalDetails><TerminalID>99990001</TerminalID><TransactionKey>secret-key</TransactionKey>"
            "<MachineReference>till 3</MachineReference><Software version='2.1'>Till</Software>"
            "<POI make='Melvo' model='M10' serialNumber='007' firmwareName='OS' firmwareVersion='1.2'/>"
            "<Component version='1.6.0.0'>DeraReviXMLClient-Posx</Component></TerminalDetails>"
            "<CardDetails><ICC contactless='true' type='EMV'><ICCTag tagid='0x9F02'>000000001234</ICCTag>"
            "<ICCTag tagid='0x50' type='string'>VISA</ICCTag></ICC></CardDetails></Request>");
}

TEST_F(RequestWritingTest, TransactionDetailsKeepTheirOrder) {
  // Designated initialisers must follow the order in which the members are declared, which differs
  // from the order in the XML.
  CEXRequest request{.requestType = RequestType::voiceReferralNotification,
                     .subType = "S",
                     .autoConfirm = true,
                     .amount = "1.5",
                     .amountOther = "2",
                     .amountOtherTransactionFee = "3",
                     .amountTip = "4",
                     .amountType = AmountType::estimate,
                     .amountUnit = AmountUnit::major,
                     .currencyCode = "GBP"};
  // Here 5 is the amount, 6 the tip, 7 the other amount, 8 the transaction fee and 9 the
  // commission. MarginRate is expected as an empty element even though none of these values fills
  // it.
  request.cexDcc = CEXDcc{AmountUnit::major, "5", "6", "7", "8", "9", AmountUnit::minor, std::nullopt, "1.1", "USD"};
  request.authCode = "AC";
  request.batchReference = "B";
  request.deraReviReference = "D";
  // Set but empty is not the same as unset: this gives an empty Reference element, while the chip
  // sale, which leaves the field alone, has none.
  request.userReference = "";
  request.offlineDateTime = "150326 150359";
  request.originatingIpAddress = "10.0.0.1";
  request.voiceReferralResult = VoiceReferralResult::accepted;
  request.voidReason = VoidReason::reason01;
  request.addExtendedProperty({"colour", "red"});
  request.addProduct({"1", AmountUnit::major, "cat", "code", "EUR", "desc", "name", "2", ProductRisk::veryLow, "type"});
  // An empty product still takes its number, id 2, and writes a Risk of -1, the text for a choice
  // that was not made. The e-mail address without a type gets the same -1.
  request.addProduct({});
  request.deliveryAddress = CEXAddress{{"Ann"}, {"1 High St", "Flat 2"}, "Bath", "Avon", "BA1", "UK"};
  request.invoiceName = CEXName{"Dr", "Bo", "C", "Day"};
  request.addInvoiceEmailAddress({"a@b.c", EmailAddressType::work});
  request.addInvoiceEmailAddress({"d@e.f"});
  request.addInvoicePhoneNumber({"0123", PhoneNumberType::mobile});
  request.pan = "4111111111111111";
  // The writer's own order decides, not that of the assignments above. The offline format was not
  // set and comes from the field's default, and the accepted referral goes out as 0.
  EXPECT_EQ(
      part(request, "TransactionDetails"),
      "<TransactionDetails><MessageType autoconfirm='true' subtype='S'>VoiceReferralNotification</MessageType>"
      "<OfflineDateTime format='ddMMyy HHmmss'>150326 150359</OfflineDateTime>"
      "<OriginatingIP>10.0.0.1</OriginatingIP><Reference></Reference>"
      "<Delivery><Address format='standard'><Recipient id='1'>Ann</Recipient><Line id='1'>1 High St</Line>"
      "<Line id='2'>Flat 2</Line><City>Bath</City><State>Avon</State><ZipCode>BA1</ZipCode><Country>UK</Country>"
      "</Address></Delivery>"
      "<ExtendedPropertyList><ExtendedProperty id='colour'>red</ExtendedProperty></ExtendedPropertyList>"
      "<Invoice><Contact><EmailAddressList><EmailAddress id='1' type='Work'>a@b.c</EmailAddress>"
      "<EmailAddress id='2' type='-1'>d@e.f</EmailAddress></EmailAddressList>"
      "<Name><Title>Dr</Title><FirstName>Bo</FirstName><Initials>C</Initials><LastName>Day</LastName></Name>"
      "<PhoneNumberList><PhoneNumber id='1' type='Mobile'>0123</PhoneNumber></PhoneNumberList></Contact></Invoice>"
      "<ProductList><Product id='1'><Amount unit='major'>1</Amount><Category>cat</Category><Code>code</Code>"
      "<Description>desc</Description><CurrencyCode>EUR</CurrencyCode><Name>name</Name><Quantity>2</Quantity>"
      "<Risk>VeryLow</Risk><Type>type</Type></Product><Product id='2'><Risk>-1</Risk></Product></ProductList>"
      "<BatchReference>B</BatchReference><DeraReviReference>D</DeraReviReference>"
      "<Amount unit='major' type='Estimate' other='2' otherTransactionFee='3' tip='4'>1.5</Amount>"
      "<CurrencyCode>GBP</CurrencyCode><DCC><CurrencyCode>USD</CurrencyCode>"
      "<Amount unit='major' other='7' otherTransactionFee='8' tip='6'>5</Amount><ExchangeRate>1.1</ExchangeRate>"
      "<MarginRate></MarginRate><CommissionAmount>9</CommissionAmount></DCC>"
      "<VoiceReferralResult>0</VoiceReferralResult><AuthCode>AC</AuthCode><VoidReason>01</VoidReason>"
      "</TransactionDetails>");
  // The PAN set above is not written for this type of request.
  EXPECT_EQ(part(request, "CardDetails"), "");

  request.requestType = RequestType::conf;
  // The Auth above left this flag out; a Conf writes it even when it is false.
  request.allowMultipleConfirms = false;
  // clear() empties the list but keeps the optional present, and that writes an empty ProductList,
  // unlike the empty property list of the chip sale.
  request.products->clear();
  EXPECT_THAT(written(request), HasSubstr("autoconfirm='true' allowMultipleConfirm='false' subtype='S'>Conf<"));
  EXPECT_THAT(written(request), HasSubstr("<ProductList/>"));
}

TEST_F(RequestWritingTest, KeyedAndSwipedCards) {
  CEXRequest request{.cardHash = "H",
                     .cardReference = "R",
                     .pan = "P",
                     .expiryDate = "3012",
                     .startDate = "2001",
                     .issueNumber = "1",
                     .address = "A",
                     .csc = "123",
                     .zipCode = "Z",
                     .threeDSecureCardHolderEnrolled = ThreeDSecureCardHolderEnrolled::yes,
                     .threeDSecureTransactionStatus = ThreeDSecureTransactionStatus::successful,
                     .threeDSecureECI = "5",
                     .threeDSecureIAV = "V",
                     .threeDSecureIAVAlgorithm = "2",
                     .threeDSecureXID = "X",
                     .cardHolderAddress = CEXAddress{},
                     .cardHolderName = CEXName{.lastName = "Day"}};
  // Both dates carry the default format yyMM. An empty card holder address still writes its
  // element, unlike the empty delivery address of the chip sale.
  EXPECT_EQ(part(request, "CardDetails"),
            "<CardDetails><Manual type='cnp'><CardReference>R</CardReference><CardHash>H</CardHash><PAN>P</PAN>"
            "<ExpiryDate format='yyMM'>3012</ExpiryDate><StartDate format='yyMM'>2001</StartDate>"
            "<IssueNumber>1</IssueNumber></Manual>"
            "<AdditionalVerification><Address>A</Address><CSC>123</CSC><ZipCode>Z</ZipCode></AdditionalVerification>"
            "<Address format='standard'/><Contact><Name><LastName>Day</LastName></Name></Contact>"
            "<ThreeDSecure><CardHolderEnrolled>Yes</CardHolderEnrolled><ECI>5</ECI>"
            "<IAV algorithm='2' format='Base64'>V</IAV><TransactionStatus>Successful</TransactionStatus>"
            "<XID format='Ascii'>X</XID></ThreeDSecure></CardDetails>");

  // Track data takes the place of the keyed card, so Manual must vanish although pan and the other
  // card fields are still set.
  request.iccFallback = true;
  request.track1 = "1";
  request.track2 = "2";
  request.track3 = "3";
  EXPECT_EQ(part(request, "CAT"), "<CAT fallback='true'><Track1>1</Track1><Track2>2</Track2><Track3>3</Track3></CAT>");
  EXPECT_EQ(part(request, "Manual"), "");
}

TEST_F(RequestWritingTest, ARecurringSchedule) {
  // A format alone is enough to open Initial, but without a date it writes nothing inside.
  CEXRequest request{.recurringInitialDateFormat = "i"};
  EXPECT_EQ(part(request, "Recurring"), "<Recurring><Initial/></Recurring>");

  // Assigning a whole new request clears what the first step had set.
  request = {.recurringActionDate = "1",
             .recurringActionDateFormat = "a",
             .recurringInitialAmount = "2",
             .recurringInitialDate = "3",
             .recurringInitialDateFormat = "i",
             .recurringRegularAmount = "4",
             .recurringRegularAmountUnit = AmountUnit::major,
             .recurringRegularEndDate = "5",
             .recurringRegularEndDateFormat = "e",
             .recurringRegularFrequency = Frequency::halfYearly,
             .recurringRegularMaximumPayments = 6,
             .recurringRegularStartDate = "7",
             .recurringRegularStartDateFormat = "s",
             .recurringFinalAmount = "8",
             .recurringFinalDate = "9",
             .recurringFinalDateFormat = "f"};
  // Units are written here even for the default, and with a capital: Minor and Major. The Amount
  // in TransactionDetails uses lower case and omits the default.
  EXPECT_EQ(part(request, "Recurring"),
            "<Recurring><ActionDate format='a'>1</ActionDate>"
            "<Initial><Amount unit='Minor'>2</Amount><Date format='i'>3</Date></Initial>"
            "<Regular><Amount unit='Major'>4</Amount><EndDate format='e'>5</EndDate>"
            "<Frequency rounding='Down'>HalfYearly</Frequency><MaximumPayments>6</MaximumPayments>"
            "<StartDate format='s'>7</StartDate></Regular>"
            "<Final><Amount unit='Minor'>8</Amount><Date format='f'>9</Date></Final></Recurring>");
}

TEST_F(RequestWritingTest, MarkupInAValueStaysText) {
  CEXRequest request = chipSale();
  // Written without escaping, this text would close Reference early and add a second Amount.
  request.userReference = "</Reference><Amount>1</Amount>&'\"";
  // The query joins the number of Amount elements with the decoded Reference. The result has to
  // begin with 1, for the sale's own Amount, followed by the original text unchanged. Only the
  // start is compared, as the tool may end its output with a line break.
  const auto read = sim::runCommand("xmllint --xpath 'concat(count(//Amount), //Reference)' -", written(request));
  EXPECT_THAT(read.output, testing::StartsWith("1" + *request.userReference));
}

TEST_F(RequestWritingTest, TheDescriptionShowsNoSecret) {
  CEXRequest request = chipSale();
  request.pan = "4761739001010010";
  request.track1 = request.track2 = request.track3 = request.csc = "secret";
  // The spellings vary on purpose: prefix in either case or missing, digits in lower case, leading
  // zeros. Masking has to recognise the tag whichever way it is written.
  for (const auto* tag : {"0x5A", "0x56", "0X57", "0x9f1f", "9F20", "0x009F6B"})
    request.addIccTag({.tag = tag, .value = "secret"});

  const std::string text = request.description();
  // chipSale() uses "secret-key" as transaction key, so this one check covers the key along with
  // the tracks, the CSC and the added tags.
  EXPECT_THAT(text, Not(HasSubstr("secret")));
  EXPECT_THAT(text,
              testing::StartsWith("REQUEST: \nAddress:\nAmount: 1234\nAmountUnit: Minor\nAuthCode:\nAutoConfirm: 0\n"));
  // Masking goes by tag: 0x9F02 keeps its value in the same line in which 0x5A loses it.
  EXPECT_THAT(text, HasSubstr("\nICCTags: 0x9F02:000000001234, 0x5A:***, "));
  EXPECT_THAT(text, HasSubstr("\nPAN: ************0010\nProducts: \n"));
  EXPECT_THAT(text, HasSubstr("\nTransactionKey: ***\n"));
}

}  // namespace
}  // namespace tessaro::derarevi
