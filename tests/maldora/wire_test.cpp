/*
 * Checks how terminal and gateway messages are split, edited, framed and converted. No network or
 * clock is involved: each test passes bytes or text in and compares the result. wire() writes
 * control characters as visible marks, and the two header constants build messages that are right
 * or just wrong in length. Text on the wire has one byte per character, so \351 there comes out as
 * é.
 */
#include <gmock/gmock.h>

#include "tessaro/core/text.h"
#include "tessaro/maldora/gateway/reply.h"
#include "tessaro/maldora/parameters.h"
#include "tessaro/maldora/wire/base64.h"
#include "tessaro/maldora/wire/frames.h"
#include "tessaro/maldora/wire/response.h"
#include "tessaro/maldora/wire/values.h"

namespace tessaro::maldora {
namespace {

using testing::ElementsAre;

/// "|" is FS, "^" RS, "[" STX, "]" ETX and "$" EOT.
Bytes wire(std::string text) {
  // The marks are replaced wherever they occur, so a test text cannot contain them as themselves.
  for (const auto& [mark, byte] : {std::pair{'|', 0x1C}, {'^', 0x1E}, {'[', 2}, {']', 3}, {'$', 4}}) {
    std::ranges::replace(text, mark, static_cast<char>(byte));
  }
  return toBytes(text);
}

// The header has 48 characters and the ML header before it 75, so a message with both needs at
// least 123.
const std::string kHeader = "9.01I6001234        CLERK1260315150359FO00120027";
const std::string kMlHeader = "ML" + std::string(54, '0') + "VI" + std::string(17, '0');

TEST(Spdh, ReadsEditsAndWritesFields) {
  SPDHMessage message(wire(kMlHeader + kHeader + "|d8924286186848|6^E051^O1|7^^$"));
  ASSERT_TRUE(message.isMLSPDH);
  EXPECT_EQ(message.SPDHHeader->clerkId, "CLERK1");
  EXPECT_EQ(message.getMessageSubType(), "O");
  EXPECT_EQ(message.getSpdhResponseCode(), "027");
  EXPECT_EQ(message.getMLHeaderCardType(), "VI");
  EXPECT_EQ(message.getFIDElement("d"), "8924286186848");
  EXPECT_EQ(message.getSubFIDElement('6', 'E'), "051");
  message.deleteFIDElement('d');
  message.deleteSubFIDElement('6', 'E');
  // Writing drops the ML header, the empty subfields and the EOT of the input, and ends with ETX.
  // Field 6 stays because O1 is left in it.
  EXPECT_EQ(message.getRezariSpdh(), wire(kHeader + "|6^O1|7]"));
}

TEST(Spdh, NeedsItsWholeHeaders) {
  // Lengths of exactly 48 and 123 are enough, whatever the characters are.
  for (const std::string& text : {kHeader, kMlHeader + kHeader, std::string(123, 'x')}) {
    EXPECT_TRUE(SPDHMessage(wire(text)).isSPDH) << text;
  }
  // Without ML, the first field must start right after 48 characters, and here it would be after
  // 47, 49 or 51. The last text has an ML header but no second one. All come out as an empty
  // message, a lone ETX.
  for (const std::string& text : {kHeader.substr(1), kHeader + "x", "00|" + kHeader, kMlHeader + "|B1"}) {
    EXPECT_EQ(SPDHMessage(wire(text)).getRezariSpdh(), wire("]")) << text;
  }
}

TEST(Response, IsClassifiedAsItGrows) {
  REZARIResponse response(wire("001|90||\351"));
  // Completeness depends on the EOT, which may arrive in a later piece.
  EXPECT_FALSE(response.isMessageComplete);
  response.appendWithData(wire("$"));
  EXPECT_THAT(response.ResponseArray, ElementsAre("001", "90", "", "é"));
  EXPECT_EQ(REZARIResponse(wire("000[" + kHeader + "|B12]]$")).spdh->getFIDElement("B"), "12");
  // A byte between ETX and EOT is enough to make the message no SPDH.
  EXPECT_FALSE(REZARIResponse(wire("[" + kHeader + "]x$")).isSPDH);
  // Codes below 100 count as approved, negative ones included. Text without a valid number does
  // not.
  for (const char* code : {"000$", "099$", "-12$"}) EXPECT_TRUE(REZARIResponse(wire(code)).isApprovedResponse) << code;
  for (const char* code : {"100$", "ERR$", "-x1$", "$"}) {
    EXPECT_FALSE(REZARIResponse(wire(code)).isApprovedResponse) << code;
  }
}

TEST(Frames, AnMlReplyLosesItsHeaderAndMerchantField) {
  // An even number of equal characters adds nothing to the LRC: 0x1C ^ 'B' ^ 0x03 is 0x5D.
  const std::string header(48, '0');
  Bytes expected = wire("[" + header + "|B]");
  append(expected, Bytes{0x5D, 0x04});
  // With or without ETX, and with field d before or after B, cut short or followed by a stray
  // byte, the result is the same frame.
  for (const char* fields : {"|B", "|B]", "|d1234567890123|B", "|B|d1234567890123x", "|B|d123"}) {
    EXPECT_EQ(frameMessage(wire(kMlHeader + header + fields)), expected) << fields;
  }
  EXPECT_EQ(frameMessage(wire(header + "|B]")), expected);
  EXPECT_EQ(frameMessage(Bytes{6}), Bytes{6});
  // Two bytes get an EOT but no STX or LRC, and a single byte passes unchanged.
  EXPECT_EQ(frameMessage(Bytes{6, 6}), (Bytes{6, 6, 4}));
}

TEST(Frames, QuickLooksReadOnlyWhatIsThere) {
  EXPECT_TRUE(vOrirer_isVorirerResponseSpdh(wire(kMlHeader)));
  EXPECT_FALSE(vOrirer_isVorirerResponseSpdh(wire("ML")));
  // The look needs both characters after STX, and the next line is one byte short of that.
  EXPECT_TRUE(vOrirer_isRezariResponseSpdh(wire("000[9.")));
  EXPECT_FALSE(vOrirer_isRezariResponseSpdh(wire("000[9")));
  EXPECT_TRUE(vOrirer_isRezariDone(wire("098|97")));
  EXPECT_FALSE(vOrirer_isRezariDone(wire("307|00")));
  EXPECT_FALSE(vOrirer_isAck({}));
}

TEST(Base64, FollowsRfc4648AndReadsLeniently) {
  for (const auto& [text, encoded] : {std::pair{"f", "Zg=="}, {"fo", "Zm8="}, {"foobar", "Zm9vYmFy"}, {"é", "6Q=="}}) {
    EXPECT_EQ(TerminalBase64::EncodeRawString(text), encoded);
    EXPECT_EQ(TerminalBase64::DecodeBase64String(encoded), text);
  }
  EXPECT_EQ(TerminalBase64::EncodeRawString(""), std::nullopt);
  // Characters are encoded as one Latin-1 byte each, so é is E9 and gives 6Q==, while the euro
  // sign has no such byte.
  EXPECT_EQ(TerminalBase64::EncodeRawString("€"), std::nullopt);
  // White space is skipped and the top bit ignored: Ù is D9, which becomes 59, the letter Y, and
  // YWJj is "abc".
  EXPECT_EQ(TerminalBase64::DecodeBase64String("ÙW J\nj"), "abc");
  EXPECT_EQ(TerminalBase64::DecodeBase64String("Y=="), std::nullopt);
}

TEST(Values, AmountsAndDatesChangeForm) {
  // The point is removed and nothing else is tidied, so 0.05 keeps its zeros. Without a point the
  // digits already count as cents.
  for (const auto& [amount, cents] :
       {std::pair{"12.5", "1250"}, {"12.500", "1250"}, {"12.", "1200"}, {"0.05", "005"}, {"125", "125"}}) {
    EXPECT_EQ(centsOf(amount), cents);
  }
  // A third decimal is refused unless it is zero, as is anything besides digits and one point.
  for (const char* amount : {"12.505", "1.2.3", "-1.00", "1,50", " 1"}) EXPECT_EQ(centsOf(amount), std::nullopt);
  EXPECT_EQ(convertRezariAmount(""), "0.00");
  EXPECT_EQ(convertRezariAmount("1x2:4"), "12.:4");
  EXPECT_EQ(calculateRezariTipAmount("1000", "1500"), "5.00");
  EXPECT_EQ(convertRezariDateTimeToDate("991231235958"), "2099-12-31");
  // Month 13 makes the whole value invalid, so even its sound time is not returned.
  EXPECT_EQ(convertRezariDateTimeToTime("261331235958"), "");
}

TEST(Reply, GivesTheRawMessageAndTheReceipt) {
  const auto reply = parseGatewayReply(
      wire("<r><receipt><A>\351&amp;</A><B/><Message>ML|&amp;</Message></receipt><other><C>1</C></other></r>"));
  // The message keeps its bytes as received, with &amp; still escaped. The receipt's other values
  // are unescaped, and its own Message entry is left empty.
  EXPECT_EQ(reply.message, wire("ML|&amp;"));
  EXPECT_EQ(reply.receipt, (Fields{{"A", "é&"}, {"B", ""}, {"Message", ""}}));
  // An unfinished document gives no receipt at all, not even the element that was complete.
  EXPECT_EQ(parseGatewayReply(wire("<r><receipt><A>1</A>")).receipt, Fields{});
}

TEST(Parameters, DependOnTheKindOfTransaction) {
  Value request = Value::Map{{"orderId", "o"}, {"amount", "1.00"}, {"txnNumber", "t"},
                             {"cust_id", "a"}, {"custId", "b"},    {"level2_invoice", "i"}};
  // With both spellings present, a purchase takes custId and a refund cust_id. The invoice and the
  // ecr number go with the purchase alone.
  EXPECT_EQ(
      parametersFor(TransactionKind::purchase, request, "e"),
      (Fields{
          {"order_id", "o"}, {"order_amount", "1.00"}, {"cust_id", "b"}, {"ecr_no", "e"}, {"level2_invoice", "i"}}));
  EXPECT_EQ(parametersFor(TransactionKind::refund, request, "e"),
            (Fields{{"order_id", "o"}, {"txn_number", "t"}, {"cust_id", "a"}}));
  request.erase("orderId");
  // Without an order number the transaction number is left out too, although the request still has
  // it.
  EXPECT_EQ(parametersFor(TransactionKind::refund, request, "e"), (Fields{{"cust_id", "a"}}));
}

}  // namespace
}  // namespace tessaro::maldora
