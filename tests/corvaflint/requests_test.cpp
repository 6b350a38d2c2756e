/*
 * Sends the card and charge calls to a simulated gateway and checks what went out and which of the
 * two handlers answered. The fixture keeps each call as a lambda taking a success and a failure
 * handler, so a test can loop over them; outcomeOf runs one and turns its answer into text, and
 * lastBody reads the newest recorded request through jq. The lambdas read the card, the parameters
 * and the token when they are called, so a test changes those members first and runs the request
 * afterwards.
 */
#include "fixture.h"
#include "sim/kit/oracle.h"
#include "tessaro/corvaflint/rest/api_resource.h"
#include "tessaro/platform/device/user_defaults.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::corvaflint {
namespace {

class Requests : public GatewayTest {
 protected:
  using Request = std::function<void(ChargeHandler, FailureHandler)>;

  /// "ok", or the error's code and description.
  std::string outcomeOf(const Request& request) {
    // Both handlers append, so a request that answers twice gives a text such as "okok", and one
    // that never answers leaves it empty; neither can pass for a single answer.
    std::string outcome;
    request([&](const CFTCharge&) { outcome += "ok"; },
            [&](const Error& error) { outcome += fmt::format("{} {}", error.code, error.description); });
    // The handlers refer to the local outcome, so the wait has to outlast the answer.
    runFor(70s);
    return outcome;
  }
  std::string lastBody(const std::string& filter) {
    // The filter stands between single quotes in a shell command, so it must not contain one
    // itself. With -c and -j the output is compact and has no final newline, so it can be compared
    // whole.
    return sim::runCommand("jq -cj '" + filter + "'", gateway.https().requests().back().body).output;
  }

  std::shared_ptr<CFTCard> card = CFTCard::initWithUnencryptedNumber("4242424242424242", 12, 2030, "123", {});
  // Both amounts lie halfway between two cents: 1001.5 must become 1002 and 1000.5 must become
  // 1000, which only rounding to the even neighbour gives.
  Value parameters =
      Value::Map{{"amount", decimal("10.015")}, {"service_fee", decimal("10.005")}, {"merchant_id", "m"}};
  Request charge = [this](auto yes, auto no) { card->chargeCardWithParameters(parameters, yes, no); };
  Request vaultCharge = [this](auto yes, auto no) { CFTCard::chargeVaultID("v", parameters, yes, no); };
  Request cash = [this](auto yes, auto no) { CFTCharge::cashChargeWithParameters(parameters, yes, no); };
  Request authorise = [this](auto yes, auto no) { card->authorizeCardWithParameters(parameters, yes, no); };
  std::string token = "ch_1";
  Request capture = [this](auto yes, auto no) { CFTCharge::captureChargeWithToken(token, decimal("4.5"), yes, no); };
  Request refund = [this](auto yes, auto no) { CFTCharge::refundChargeWithToken(token, std::nullopt, yes, no); };
  Request takeBack = [this](auto yes, auto no) {
    // A void hands no charge to its success handler, so an empty one is passed on to fit the
    // common Request type.
    CFTCharge::voidChargeWithToken(
        token, {}, [yes] { yes({}); }, no);
  };
};

TEST_F(Requests, BodiesHaveTheGatewaysForm) {
  EXPECT_EQ(outcomeOf(authorise), "ok");
  // The two lengths fix the number of fields, so an extra one fails the test as a missing one
  // would. The year 2030 goes out as its last two digits.
  EXPECT_EQ(lastBody("[.amount, .service_fee, .sub_merchant_id, .fallback, .card.number, .card.exp_year, "
                     "(keys|length), (.card|length)]"),
            R"(["1002","1000","m",false,"4242424242424242","30",14,9])");
  EXPECT_THAT(gateway.https().requests().back().headers.find("User-Agent").value(),
              testing::EndsWith(") CorvaFlint/3.5.1-0"));
  EXPECT_EQ(outcomeOf(capture), "ok");
  EXPECT_EQ(lastBody(".amount"), "450");
  EXPECT_EQ(outcomeOf(refund), "ok");
  // With the key taken out, the whole rest can be compared: a refund without an amount sends null
  // instead of leaving the field out.
  EXPECT_EQ(lastBody("del(.key)"), R"({"amount":null,"callback_url":null})");
  EXPECT_EQ(outcomeOf(vaultCharge), "ok");
  EXPECT_EQ(lastBody(R"([.vault, has("card")])"), R"(["v",false])");
  EXPECT_EQ(outcomeOf(cash), "ok");
  EXPECT_EQ(lastBody("[.amount, .transaction_method]"), R"(["1002","cash"])");
}

TEST_F(Requests, NoFailurePassesForASuccess) {
  // A status in the body wins over that of the reply, so a 402 whose body says 401 reports 401. A
  // missing message reads "None", and a numeric one is shown as text.
  const std::vector<std::pair<sim::HttpsReply, std::string>> replies{
      {sim::errorPage(200), "500 Bad response from server"},
      {{.body = "[]"}, "500 Bad response from server"},
      {sim::errorPage(404), "404 None"},
      {{.body = R"({"status": 402, "message": "No", "token": "t"})"}, "402 No"},
      {{.body = R"({"message": 7})"}, "0 7"},
      {{.status = 402, .body = R"({"status": 401, "message": "Who?"})"}, "401 Who?"},
      {{.status = 500, .body = R"({"options": {}, "token": "t"})"}, "500 None"},
  };
  for (const Request& request : {charge, vaultCharge, cash, authorise, capture, refund}) {
    for (const auto& [reply, expected] : replies) {
      gateway.https().answerNext(reply);
      EXPECT_EQ(outcomeOf(request), expected) << reply.body;
    }
  }
  // What counts as success depends on the call: the same reply satisfies an authorisation but
  // fails a charge with 0 and a void with 474.
  gateway.https().answerAlways({.body = R"({"message": "Fine", "token": "t"})"});
  EXPECT_EQ(outcomeOf(authorise), "ok");
  EXPECT_EQ(outcomeOf(charge), "0 Fine");
  EXPECT_EQ(outcomeOf(takeBack), "474 Fine");
}

TEST_F(Requests, ATokenCannotChangeThePath) {
  // Left as they are, the slash and the question mark would end the path segment and start a
  // query. Escaped as %2F and %3F they stay part of the token.
  token = "x/refund?";
  EXPECT_EQ(outcomeOf(capture), "404 Charge not found");
  EXPECT_EQ(gateway.https().requests().back().target, "/charges/x%2Frefund%3F/capture");
  gateway.https().clearRequests();
  // Escaping leaves dots alone, and a path segment of one or two dots is resolved away, so such
  // tokens have to be refused before a URL is built.
  for (const char* bad : {"", ".", ".."}) {
    token = bad;
    EXPECT_EQ(outcomeOf(takeBack), "466 Charge token missing");
  }
  EXPECT_THAT(gateway.https().requests(), IsEmpty());
}

TEST_F(Requests, NothingIsSentWithoutCredentialsOrABaseUrl) {
  gateway.https().clearRequests();
  session.apiKey.reset();
  EXPECT_EQ(outcomeOf(capture), "462 API Key not set");
  // The key is still unset here, so the 461 that follows shows the account token being reported
  // ahead of it.
  session.corvaFlintAccountToken.reset();
  EXPECT_EQ(outcomeOf(cash), "461 Account Token not set");
  ASSERT_TRUE(platform::UserDefaults::set("ROOT_API_URL", ""));
  EXPECT_THAT(outcomeOf(charge), testing::StartsWith("-1000 "));
  EXPECT_THAT(gateway.https().requests(), IsEmpty());
}

TEST_F(Requests, CardsAreTokenisedAndVaultedAndChargesGetSignaturesAndReceipts) {
  std::vector<int> errors;
  const auto note = [&](const Error& error) { errors.push_back(error.code); };
  card->tokenizeCardWithSuccess({}, note);
  card->vaultCardWithSuccess({}, note);
  // The changed last digit breaks the Luhn check. This call accounts for the 463 below, the
  // receipt of ch_404 for the 404.
  CFTCard::initWithUnencryptedNumber("4242424242424241", 1, 30, {}, {})->vaultCardWithSuccess({}, note);
  // Running the charge also lets 70 seconds pass, in which the calls above finish and fill in the
  // token and the vault ID.
  ASSERT_EQ(outcomeOf(charge), "ok");
  EXPECT_EQ(std::tie(card->cardToken, card->vaultID), std::tuple("card_1", "vault_1"));

  Value receipt;
  CFTCharge::attachSignatureWithToken("ch_1", asBytes("abc"), {}, note);
  CFTCharge::receiptDataWithToken(
      "ch_1", [&](const Value& reply) { receipt = reply; }, note);
  runFor(1s);
  // Its log may not show the key that its URL holds.
  CFTCharge::receiptDataWithToken("ch_404", {}, note);
  runFor(1s);
  EXPECT_EQ(gateway.bodies("update_signature").at(0)["signature_data"], "YWJj");
  EXPECT_EQ(receipt["amount"], 1002);
  EXPECT_THAT(errors, ElementsAre(463, 404));
  EXPECT_THAT(console.text(), Not(HasSubstr("4242424242424242")));
}

TEST_F(Requests, TheAccountSaysWhichReaderMayTakeChipCards) {
  std::optional<bool> ready;
  const auto askWith = [&](const sim::HttpsReply& reply) {
    gateway.https().answerNext(reply);
    ready.reset();
    session.setApiToken(std::string(Gateway::kApiKey), std::string(Gateway::kAccountToken),
                        [&](bool isReady) { ready = isReady; });
    EXPECT_TRUE(runUntil([&] { return ready.has_value(); }));
    return *ready && session.isNFCMerchantAccount;
  };
  // An entry counts by its integer value.
  EXPECT_FALSE(askWith({.body = R"({"emv_approved_readers": [{}, 4.9, "5"]})"}));
  // The list from the reply above stays in force. Approved and unapproved readers alternate to
  // show that the flags are cleared as well as set, and the last one is approved because the
  // checks after the loop need the flags set.
  for (const auto& [reader, isReady] : {std::pair{ReaderCode::shuttle, false},
                                        {ReaderCode::eclipse, true},
                                        {ReaderCode::melvo006, false},
                                        {ReaderCode::melvo010, true}}) {
    session.readerHasConnected(reader);
    EXPECT_EQ(session.isEMVMerchantAccount && session.isNFCMerchantAccount, isReady);
  }
  // Neither a list that is missing nor a failed request changes what was known.
  EXPECT_TRUE(askWith({.body = R"({"emv_approved_readers": null})"}));
  EXPECT_FALSE(session.emvApprovedReaders);
  EXPECT_TRUE(askWith(sim::errorPage(500)));
  EXPECT_EQ(gateway.https().requests().back().target,
            fmt::format("/merchant_account/{}/info?key={}", Gateway::kAccountToken, Gateway::kApiKey));
}

TEST_F(Requests, TheGatewaysClockComesFromItsDateHeader) {
  const auto timeFrom = [&](const sim::HttpsReply& reply) {
    gateway.https().answerNext(reply);
    // The outer optional says whether an answer came, the inner one whether it held a time. A
    // single optional could not tell "no time" from "not yet".
    std::optional<std::optional<platform::WallTime>> answer;
    CFTEMVTransaction::retrieveTimeWithCompletion([&](auto time) { answer = time; });
    EXPECT_TRUE(runUntil([&] { return answer.has_value(); }));
    return answer.value();
  };
  // The header is found whatever the case of its name, and an error status does not spoil it.
  EXPECT_EQ(timeFrom({.status = 503, .headers = {{"DATE", "Sun, 06 Nov 1994 08:49:37 GMT"}}}),
            platform::toWallTime({1994, 11, 6, 8, 49, 37}));
  EXPECT_EQ(timeFrom({}), std::nullopt);
  EXPECT_EQ(timeFrom({.status = 503}), platform::wallTime());
}

}  // namespace
}  // namespace tessaro::corvaflint
