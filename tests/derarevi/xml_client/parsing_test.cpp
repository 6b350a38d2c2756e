/*
 * Feeds literal XML to two readers and compares what they fill in. CEXResponse::parseResponseXml
 * returns its success, while CEXClient::parseRequestInfo leaves the outcome in parsingSuccessful
 * and requestInfo. Both fixture names are aliases of one simulated fixture and serve to split the
 * tests into two suites; its console collects the lines printed on failure. Each document gets a
 * new object, so nothing carries over from one parse to the next.
 */
#include "sim/kit/fixture.h"
#include "tessaro/derarevi/xml_client/client.h"

namespace tessaro::derarevi {
namespace {

using testing::ElementsAre;
using ResponseTest = sim::SimulatedTest;
using RequestTextTest = sim::SimulatedTest;

// The declaration says utf-16 although the literal is a narrow string, so the reader has to go by
// the bytes it gets. The AuthCode inside Unknown must not replace the real one, and cardscheme has
// to match despite its lower case.
constexpr std::string_view kFullAnswer = R"(<?xml version="1.0" encoding="utf-16"?>
<Response type="DeraReviXML" version="1.5.0">
  <Result duplicate="Yes">
    <LocalResult>10</LocalResult><AuthCode>A7&amp;K2</AuthCode><AmountOnlineApproved>900</AmountOnlineApproved>
    <AuthorisationEntity>cardscheme</AuthorisationEntity><ReferralTelephoneNumber>0800</ReferralTelephoneNumber>
    <AcquirerResponseCode>05</AcquirerResponseCode><PaymentProviderError code="P1">Busy</PaymentProviderError>
    <Errors><Error code="1241">First</Error><Error code="2001">Second</Error></Errors>
    <Unknown><AuthCode>elsewhere</AuthCode></Unknown>
  </Result>
  <CardDetails>
    <PAN>4761739001010010</PAN><CardHash>hash</CardHash><CardReference>card</CardReference><IssueNumber>2</IssueNumber>
    <ExpiryDate format="yyMM">3012</ExpiryDate><StartDate format="MMyy">0120</StartDate>
    <CardScheme id="1"><Description>VISA</Description></CardScheme>
    <AdditionalVerification>
      <Address raw="a">Matched</Address><CSC raw="c">NotMatched</CSC><Zip raw="z">PartialMatch</Zip>
    </AdditionalVerification>
    <ICC type="EMV"><ICCTag tagid="0x57">4761739001010010D30</ICCTag><ICCTag tagid="0x8A" type="string">00</ICCTag></ICC>
  </CardDetails>
  <TransactionDetails>
    <DeraReviReference>guid</DeraReviReference><Reference>né</Reference>
    <LocalDateTime format="HH">16</LocalDateTime><UTC format="HHmm">1503</UTC>
    <ExtendedPropertyList><ExtendedProperty id="colour">red</ExtendedProperty></ExtendedPropertyList>
    <CurrencyData currencyCode="36" currencySymbol="$" currencyAlpha="AUD" currencyExponent="2"/>
    <GeoIP IsBlackListed=" -007" IsKnownProxy="0">
      <City>Bath</City><Continent alpha2="EU">Europe</Continent><Country alpha2="GB" code="826">Britain</Country>
      <Region code="SW">West</Region><ZipCode>BA1</ZipCode>
    </GeoIP>
  </TransactionDetails>
</Response>)";

TEST_F(ResponseTest, ReadsEveryFieldAndDescribesItWithoutCardData) {
  CEXResponse response;
  ASSERT_TRUE(response.parseResponseXml(kFullAnswer));
  // Some values change on their way into the text. Currency code 36 is padded to 036, and the
  // blacklist attribute " -007" counts as a non-zero number and prints 1, while "0" prints 0. The
  // PAN shows its last four digits, and tag 0x57 shows asterisks where 0x8A shows its value.
  EXPECT_EQ(
      response.description(),
      "RESPONSE: \nAddressResponseData: a\nAddressResult: Matched\nAmountOnlineApproved: 900\nAuthCode: A7&K2\n"
      "AuthorisationEntity: CardScheme\nDeraReviReference: guid\nCardHash: hash\nCardReference: card\n"
      "CardScheme: VISA\nCSCResponseData: c\nCSCResult: NotMatched\nCurrencyData: 036:$:AUD:2\nDuplicate: 1\n"
      "Errors: 1241:First, 2001:Second\nExpiryDate: 3012\nExpiryDateFormat: yyMM\nExtendedProperties: colour:red\n"
      "ICCTags: 0x57:***, 0x8A:00\nICCType: EMV\nIssueNumber: 2\nLocalDateTime: 16\nLocalDateTimeFormat: HH\n"
      "OriginatingIPAddressCity: Bath\nOriginatingIPAddressContinent: Europe\n"
      "OriginatingIPAddressContinentAlpha2: EU\nOriginatingIPAddressCountry: Britain\n"
      "OriginatingIPAddressCountryAlpha2: GB\nOriginatingIPAddressIsBlackListed: 1\n"
      "OriginatingIPAddressIsKnownProxy: 0\nPAN: ************0010\nResultCode: 10\nStartDate: 0120\n"
      "StartDateFormat: MMyy\nUserReference: né\nUTC: 1503\nUTCFormat: HHmm\nVoiceReferralTelephoneNumber: 0800\n"
      "ZipCodeResponseData: z\nZipCodeResult: PartialMatch\n");

  // These fields are missing from the description, or masked there like pan, so they are compared
  // directly.
  const std::vector undescribed{response.serverName,
                                response.serverVersion,
                                response.acquirerResponseCode,
                                response.paymentProviderErrorCode,
                                response.paymentProviderErrorDescription,
                                response.cardSchemeId,
                                response.originatingIPAddressCountryCode,
                                response.originatingIPAddressRegion,
                                response.originatingIPAddressRegionCode,
                                response.originatingIPAddressZipCode,
                                response.pan};
  EXPECT_THAT(undescribed, ElementsAre("DeraReviXML", "1.5.0", "05", "P1", "Busy", "1", "826", "West", "SW", "BA1",
                                       "4761739001010010"));
  // A tag without a type attribute is taken as asciiHex. Masking belongs to the description alone;
  // the stored value stays whole.
  EXPECT_THAT(response.iccTags, ElementsAre(CEXIccTag{"0x57", IccTagValueType::asciiHex, "4761739001010010D30"},
                                            CEXIccTag{"0x8A", IccTagValueType::string, "00"}));
}

TEST_F(ResponseTest, UnknownCodesAndBareEntriesDoNoHarm) {
  CEXResponse response;
  // Each list mixes a good entry with one that lacks its code, tagid or id. Result comes last
  // here, so the reader cannot count on the order of the sections.
  ASSERT_TRUE(response.parseResponseXml(R"(<Response>
      <CardDetails><AdditionalVerification><CSC>Perhaps</CSC></AdditionalVerification>
        <ICC><ICCTag>none</ICCTag><ICCTag tagid="0x91" type="Octal">AA</ICCTag><ICCTag>BB</ICCTag></ICC></CardDetails>
      <TransactionDetails><ExtendedPropertyList><ExtendedProperty id="a">1</ExtendedProperty><ExtendedProperty/>
        </ExtendedPropertyList></TransactionDetails>
      <Result><AuthorisationEntity>Oracle</AuthorisationEntity>
        <Errors><Error code="9999">New</Error><Error>Bare</Error></Errors><LocalResult>1</LocalResult></Result>
    </Response>)"));
  EXPECT_EQ(response.resultCode, ResultCode::declined);
  EXPECT_EQ(response.cscResult, VerificationResult::none);
  EXPECT_EQ(response.authorisationEntity, AuthorisationEntity::none);
  EXPECT_FALSE(response.duplicate);
  // Code 9999 is unknown but present, so the error is kept with ErrorCode::none and its text. The
  // one without a code attribute is dropped.
  EXPECT_THAT(response.errors, ElementsAre(CEXError{ErrorCode::none, "New"}));
  // Octal falls back to asciiHex. Entries without a tagid stand on both sides of this one and must
  // leave no trace in it.
  EXPECT_THAT(response.iccTags, ElementsAre(CEXIccTag{"0x91", IccTagValueType::asciiHex, "AA"}));
  EXPECT_THAT(response.extendedProperties, ElementsAre(CEXExtendedProperty{"a", "1"}));
}

TEST_F(ResponseTest, AnUnknownResultFailsLikeACutDocument) {
  // The first ending is well formed but holds an unknown result; the second breaks off inside
  // LocalResult.
  for (const std::string ending : {"<LocalResult>7</LocalResult></Result></Response>", "<LocalResult>0"}) {
    CEXResponse response;
    EXPECT_FALSE(response.parseResponseXml("<Response><Result><AuthCode>A1</AuthCode>" + ending));
    EXPECT_EQ(response.authCode, "A1");
    // The cut document had already delivered the 0, yet it must not be taken over before its
    // element closes. AuthCode was closed earlier and is kept.
    EXPECT_EQ(response.resultCode, ResultCode::none);
  }
  EXPECT_THAT(console.lines(), ElementsAre(testing::StartsWith("ERROR: "), testing::StartsWith("ERROR: ")));
}

TEST_F(RequestTextTest, ValuesAreWholeAndTheirOwn) {
  CEXClient client;
  // The empty TerminalID follows a Key whose text must not leak into it, and the entity in the
  // reference must not split the value.
  client.parseRequestInfo(
      "<R><MessageType>refund</MessageType><Key>secret</Key><TerminalID/>"
      "<DeraReviReference>a&amp;b</DeraReviReference></R>");
  EXPECT_TRUE(client.parsingSuccessful);
  EXPECT_EQ(client.requestInfo->requestType, RequestType::refund);
  EXPECT_EQ(client.requestInfo->terminalID, "");
  EXPECT_EQ(client.requestInfo->deraReviReference, "a&b");
}

TEST_F(RequestTextTest, AFailureKeepsWhatCameBeforeIt) {
  for (const std::string ending : {"<MessageType>Gift</MessageType></R>", "<DeraReviReference>12"}) {
    CEXClient client;
    // TerminalID is complete before either ending goes wrong, so it has to survive both.
    client.parseRequestInfo("<R><TerminalID>7</TerminalID>" + ending);
    EXPECT_FALSE(client.parsingSuccessful);
    EXPECT_EQ(client.requestInfo->terminalID, "7");
    EXPECT_EQ(client.requestInfo->requestType, RequestType::none);
    // Checks that the value is absent, not merely empty: the cut 12 must not be stored.
    EXPECT_FALSE(client.requestInfo->deraReviReference);
  }
}

}  // namespace
}  // namespace tessaro::derarevi
