/*
 * Drives the gateway client end to end against a simulated gateway that answers for every host.
 * Credentials, host choice and entry mode live in shared objects, so a test sets those first and
 * then starts a call. Replies arrive while simulated time runs, so a helper starts an asynchronous
 * request, lets time pass and hands back its one result. The tests then compare what the client
 * returned with what the gateway recorded, both the raw requests and the ledger of sales.
 */
#include "tessaro/ulmepay/gateway/service.h"

#include <numeric>

#include "sim/kit/fixture.h"
#include "sim/ulmepay/gateway.h"
#include "tessaro/core/text.h"
#include "tessaro/ulmepay/gateway/card_payment.h"
#include "tessaro/ulmepay/gateway/device_session.h"
#include "tessaro/ulmepay/gateway/network.h"

namespace tessaro::ulmepay {
namespace {

using Gateway = sim::UlmepayGateway;
using Response = TenderStationTransactionResponse;
using Settings = TenderStationMiddlewareSettings;
using testing::AllOf;
using testing::ElementsAre;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;

class GatewayClientTest : public sim::SimulatedTest {
 protected:
  GatewayClientTest() {
    gateway.becomeEveryHost();
    Settings::getInstance().with([](Settings& settings) {
      settings.sourceKey = Gateway::kSourceKey;
      settings.pinNum = Gateway::kPin;
    });
  }

  /// Starts an asynchronous request and gives its result, which must come once and on the main loop.
  template <typename T, typename Start>
  static T resultOf(Start start) {
    // A list rather than a single slot, so that a second callback is counted instead of
    // overwriting the first. The callback refers to this local list, so it has to come within the
    // time run below; if none came, at(0) throws.
    std::vector<T> results;
    start([&results](T result) {
      EXPECT_TRUE(platform::isMainThread());
      results.push_back(std::move(result));
    });
    runFor(5min);
    EXPECT_EQ(results.size(), 1U);
    return results.at(0);
  }

  // Adds a fixed command, amount and invoice to its own copy of the request. Later checks rely on
  // these values, among them the hash and the logged amount.
  Response sale(FormRequest request = {}) {
    request.insert({{"command", "cc:sale"}, {"amount", "12.34"}, {"invoice", "1001"}});
    return resultOf<Response>([&](auto done) { service.runTransactionAsync(request, done); });
  }

  // Needs an earlier request, since back() on an empty list is undefined. The result is a copy and
  // is not changed by later traffic.
  sim::HttpsRequest lastRequest() { return gateway.server().requests().back(); }

  Gateway gateway;
  TenderStationUesoapService service;
  TenderStationSecurityToken token{"key1", "1234"};
};

TEST_F(GatewayClientTest, ASaleAndWhatFollowsItCarryHashesThatTheGatewayAccepts) {
  const Response first = sale();
  EXPECT_EQ(first.Status, "Approved");
  EXPECT_EQ(first.RefNum, "700001");
  EXPECT_EQ(first.AuthCode, "000001");
  EXPECT_EQ(first.authAmount, "12.34");
  EXPECT_FALSE(first.Error);
  const auto hash = split(*lastRequest().formValue("UMhash"), "/");
  // The field reads m/seed/digest/, whose closing slash gives the empty fourth piece. The digest
  // is recomputed by openssl from command:pin:amount:invoice:seed, so the client is not compared
  // with its own code. The first 32 characters of the output are the digest.
  const auto oracle = sim::runCommand("openssl dgst -md5 -r", "cc:sale:1234:12.34:1001:" + hash.at(1));
  EXPECT_THAT(hash, ElementsAre("m", testing::MatchesRegex("[0-9]{6}"), toUpper(oracle.output.substr(0, 32)), ""));

  // Capture and refund set their own command: the ledger shows adjust and refund, not the word
  // given here.
  const FormRequest one{{"refNum", "700001"}, {"command", "ignored"}, {"amount", "1.00"}};
  // This second sale becomes 700002, the number that the signature request below names outright,
  // so it has to come first.
  const FormRequest two{{"refNum", *sale().RefNum}};
  EXPECT_EQ(resultOf<Response>([&](auto done) { service.captureTransactionAsync(one, done); }).Result, "A");
  EXPECT_EQ(resultOf<Response>([&](auto done) { service.runRefundTransAsync(one, done); }).Result, "A");
  const FormRequest signature{{"refNum", "700002"}, {"command", "signature"}, {"amount", "12.34"}};
  EXPECT_EQ(resultOf<Response>([&](auto done) { service.captureSignatureAsync(signature, done); }).Result, "A");
  EXPECT_EQ(resultOf<Response>([&](auto done) { service.voidReleaseTransactionAsync(two, done); }).Result, "A");
  EXPECT_THAT(gateway.ledger()[0].followUps, ElementsAre("adjust", "refund"));
  EXPECT_THAT(gateway.ledger()[1].followUps, ElementsAre("signature", "void:release"));
}

TEST_F(GatewayClientTest, ASaleOrAVoidThatNobodyWouldHearOfIsNeverSent) {
  struct Customer : SoapCustomer {
    std::string getXML() const override { return "<Name>Ann</Name>"; }
  };
  const FormRequest request{{"command", "cc:sale"}, {"amount", "12.34"}, {"refNum", "700001"}};
  // An empty callback throws at once, and the wait after the loop shows that no request was merely
  // put off. Saving a signature, further down, is the exception and is sent without a callback.
  const std::function<void()> unheard[] = {
      [&] { service.runTransactionAsync(request, {}); }, [&] { service.runRefundTransAsync(request, {}); },
      [&] { service.voidReleaseTransactionAsync(request, {}); }, [&] { service.voidTransactionAsync("700001", {}); },
      [&] { service.addCustomerAsync(token, std::make_shared<Customer>(), {}); }};
  for (const auto& start : unheard) EXPECT_THROW(start(), Exception);
  runFor(5min);
  EXPECT_EQ(gateway.server().requestCount(), 0U);

  service.captureSignatureAsync(request, {});
  runFor(5min);
  EXPECT_EQ(gateway.server().requestCount(), 1U);
}

TEST_F(GatewayClientTest, ACardCannotAddFormFields) {
  // Unescaped, the ampersand would end this field and add a second UMamount of 0.01. The percent
  // sign must be escaped as well, to %2541, or %41 would come back as the letter A.
  const std::string iccdata = R"({"5F20":"A&UMamount=0.01 +É%41"})";
  EXPECT_EQ(sale({{"iccdata", iccdata}, {"mycustom1", "a/b&é"}, {"name", "a/b&c"}}).Status, "Approved");

  const auto fields = gateway.ledger().at(0).fields;
  EXPECT_EQ(std::count_if(fields.begin(), fields.end(), [](auto& field) { return field.first == "UMamount"; }), 1);
  EXPECT_EQ(platform::formValue(fields, "UMiccdata"), iccdata);
  // The fields are encoded differently: card data keeps its quotes and equals sign, the custom
  // field keeps its slash, and the name has its slash escaped.
  EXPECT_THAT(lastRequest().body, AllOf(HasSubstr(R"(UMiccdata={"5F20":"A%26UMamount=0.01 %2B%C3%89%2541"})"),
                                        HasSubstr("UMmycustom1=a/b%26%C3%A9"), HasSubstr("UMname=a%2Fb%26c")));
}

TEST_F(GatewayClientTest, AnApprovalSurvivesStrayPiecesAndBytes) {
  // A byte that is not UTF-8, an empty piece and a lone percent sign must not cost the approval.
  // Values are split before they are decoded: a+b%3Dc=d is cut at its second plain equals sign and
  // then gives a+b=c.
  gateway.server().answerNext({.body = "UMx=\xE9&&UMstatus=Approved&UMauthCode=a+b%3Dc=d&UMbatch=12x&UMisDuplicate=y&"
                                       "UMconversionRate=1.2345&UMavsResult=100%25 or 50%&"});
  const Response response = sale();
  EXPECT_EQ(response.Status, "Approved");
  EXPECT_FALSE(response.Error);
  EXPECT_EQ(response.AuthCode, "a+b=c");
  EXPECT_EQ(response.BatchNum, 12);
  EXPECT_FALSE(response.isDuplicate);
  EXPECT_EQ(response.ConversionRate->amount(), 12345);
  EXPECT_EQ(response.AvsResult, "100% or 50%");
}

TEST_F(GatewayClientTest, AFailingGatewayGivesOneErrorAndNeverSeesTheSaleTwice) {
  auto& server = gateway.server();
  // Each number tells how many requests reach the server. When the reply is lost or unusable it
  // stays at 1, since a repeat could charge the card twice. With a rejected certificate or a
  // refused connection it is 0. The error page contains lang=en, which must not pass for a form
  // field.
  const std::pair<std::function<void()>, std::size_t> faults[] = {
      {[&] { server.failNext(sim::HttpsFault::silent); }, 1},
      {[&] { server.failNext(sim::HttpsFault::cutReply); }, 1},
      {[&] { server.answerNext(sim::errorPage()); }, 1},
      {[&] { server.answerNext({.status = 502, .body = "<html lang=en>Bad gateway</html>"}); }, 1},
      {[&] { server.answerNext({}); }, 1},
      {[&] { server.setCertificate(sim::ServerCertificate::untrusted); }, 0},
      {[&] { server.setRefusing(true); }, 0}};
  for (const auto& [fault, arrivals] : faults) {
    server.clearRequests();
    fault();
    const Response response = sale();
    EXPECT_EQ(response.Result, "E");
    EXPECT_EQ(response.Error, "Unable to connect to gateway.");
    EXPECT_EQ(server.requestCount(), arrivals);
  }
}

TEST_F(GatewayClientTest, TheEntryModeRemembersThePreviousSale) {
  // Puts the reader's state in place, makes a sale and returns the raw body. The order of the
  // calls below matters, because a sale influences the entry mode of a later one.
  const auto modeOf = [&](bool fallback, StartTransType start, const FormRequest& request) {
    TenderStationFallBackSingleton::sharedManager().with([&](auto& state) {
      state.fallbackMode = fallback;
      state.startTransType = start;
    });
    sale(request);
    return lastRequest().body;
  };
  const FormRequest own{{"entryMode", "keyed"}};
  EXPECT_THAT(modeOf(true, StartTransType::chip, {}), EndsWith("&UMentryMode=fallback,noread"));
  EXPECT_THAT(modeOf(false, StartTransType::chip, own), Not(HasSubstr("swipe")));
  // The caller's keyed mode stays and the fallback mode is added after it. Here priorfail follows
  // sales without chip data; after the icc sale below, the same place reads priorsuccess. A swipe
  // start gives noapps, a chip start noread.
  EXPECT_THAT(modeOf(true, StartTransType::swipe, own),
              AllOf(HasSubstr("UMentryMode=keyed"), EndsWith("&UMentryMode=fallback,priorfail,noapps")));
  EXPECT_THAT(modeOf(false, StartTransType::chip, {{"iccdata", "{}"}}), EndsWith("&UMentryMode=icc"));
  Settings::getInstance().with([](Settings& settings) { settings.isTipAdjustEnable = true; });
  EXPECT_THAT(modeOf(true, StartTransType::chip, {}), EndsWith("=fallback,priorsuccess,noread,tipadjust"));
  // Empty chip data counts as none, so the mode is swipe and not icc.
  EXPECT_THAT(modeOf(false, StartTransType::chip, {{"iccdata", ""}}), EndsWith("=swipe,tipadjust"));
}

TEST_F(GatewayClientTest, TheDebugLogHoldsNoCredentialOrCardData) {
  std::string log;
  const auto observer = platform::NotificationCenter::defaultCenter().observe(
      kMiddlewareLogNotification, [&](const auto& notice) { log += std::any_cast<std::string>(notice.object) + "\n"; });
  sale();
  EXPECT_EQ(log, "");

  Settings::getInstance().with([](Settings& settings) { settings.enableDebugLog = true; });
  sale({{"card", "SECRET"}, {"expir", "SECRET"}, {"cvv2", "SECRET"}, {"magstripe", "SECRET"}, {"iccdata", "SECRET"}});
  resultOf<Response>([&](auto done) { service.voidReleaseTransactionAsync({{"iccdata", "SECRET"}}, done); });
  // SECRET marks the card fields and m/ is how the request hash begins, so neither may appear,
  // while amount, status and command still do.
  EXPECT_THAT(log, AllOf(HasSubstr("UMamount=12.34"), HasSubstr("\nUMstatus=Approved\n"), HasSubstr("void:release"),
                         Not(HasSubstr("SECRET")), Not(HasSubstr("key1")), Not(HasSubstr("m/"))));
}

TEST_F(GatewayClientTest, RestRequestsAreAuthorisedAndGiveOnlyObjects) {
  using Reply = TenderStationUesoapService::RestReply;
  const auto capabilities = resultOf<Reply>([&](auto done) {
    service.getMerchantCapAsync(token, {"mp200", "2.3"}, done);
  });
  EXPECT_EQ(capabilities.value()["emv"]["contactless"], Value("1"));
  EXPECT_EQ(lastRequest().query, "terminal=mp200&middleware=ios-2.3");
  // A wrong PIN still gives a value, an object with an error entry. Without a terminal name the
  // whole query is left out, version included.
  EXPECT_TRUE(service.getMerchantCap({"key1", "wrong"}, {"", "2.3"}).value().contains("error"));
  EXPECT_EQ(lastRequest().query, "");

  // The key becomes part of the path, where its slash and question mark are escaped so that it
  // stays one segment. Two dots contain nothing to escape and would mean the parent directory, so
  // that key is refused.
  const Value log = Value::Map{{"certkey", "a/b?"}};
  EXPECT_EQ(resultOf<Reply>([&](auto done) { service.sendLogAsync(token, log, done); }).value()["received"], log);
  EXPECT_EQ(lastRequest().target, "/api/8VO0XWA0/certifications/a%2Fb%3F/transactions");
  EXPECT_FALSE(service.sendLogToGateway(token, Value::Map{{"certkey", ".."}}));
  EXPECT_EQ(resultOf<Reply>([&](auto done) { service.createCertKeyAsync(token, log, done); }).value()["received"], log);
  gateway.server().answerNext({.body = "[1]"});
  EXPECT_FALSE(resultOf<Reply>([&](auto done) { service.getCertAsync(token, done); }));
}

TEST_F(GatewayClientTest, ADownloadArrivesUnchangedOrNotAtAll) {
  // Holds all 256 byte values, so handling the file as text or stopping at a zero byte would show.
  Bytes everyByte(256);
  std::iota(everyByte.begin(), everyByte.end(), 0);
  gateway.addDownload("a b.zip", everyByte);

  const auto file = resultOf<std::optional<TerminalFile>>(
      [&](auto done) { TenderStationUesoapService::downloadTerminalFileAsync(token, "AB12", "a b.zip", done); });
  EXPECT_EQ(file.value().hashdata, everyByte);
  EXPECT_EQ(lastRequest().target, "/api/v2/downloads/AB12/a%20b.zip");
  EXPECT_FALSE(TenderStationUesoapService::downloadTerminalFile(token, "AB12", "absent"));
  EXPECT_FALSE(TenderStationUesoapService::downloadTerminalFile(token, "..", "a b.zip"));
  // Counts the file that was found and the one that was absent; the call with two dots sent
  // nothing.
  EXPECT_EQ(gateway.server().requestCount(), 2U);
}

TEST_F(GatewayClientTest, SoapRequestsAreWellFormedAndFaultsAreNamed) {
  const auto receipt = [&](ReceiptRequest request) {
    return resultOf<Result<std::string>>([&](auto done) { service.getReceiptsAsync(request, done); });
  };
  // A strict parser reads the request, so a badly formed one gives no match. It also decodes
  // entities and ends its output with a line break.
  const auto sent = [&](std::string_view name) {
    return sim::runCommand(fmt::format("xmllint --xpath 'string(//{})' -", name), lastRequest().body).output;
  };
  gateway.setReceipt("foobar");
  EXPECT_THAT(receipt({*sale().RefNum}).value(), HasSubstr("Zm9vYmFy"));
  EXPECT_EQ(sent("ContentType"), "HTML\n");

  const Error fault = receipt({"<1&"}).error();
  EXPECT_EQ(sent("RefNum"), "<1&\n");
  EXPECT_EQ(fault.domain, "UESoapFault");
  EXPECT_EQ(fault.info.at("errorcode"), Value("91919"));
  gateway.server().answerNext({.body = "busy"});
  EXPECT_EQ(receipt({"1"}).error().description, "Unabled to parse server response: busy");

  struct Customer : SoapCustomer {
    std::string getXML() const override { return "<Name>Ann</Name>"; }
  };
  EXPECT_THAT(service.addCustomer(token, Customer{}).value(), HasSubstr("5001"));
  EXPECT_EQ(sent("CustomerData/Name"), "Ann\n");
  // Voids the sale made for the first receipt; a second attempt on the same number fails.
  EXPECT_EQ(service.voidTransaction("700001").value().RefNum, "700001");
  EXPECT_FALSE(service.voidTransaction("700001"));
}

TEST_F(GatewayClientTest, TheModeChoosesTheHostAndTheFirstAnswerToAPingReplacesIt) {
  sim::HttpsServer slow([](auto&) { return sim::HttpsReply{.body = "UP", .delay = 2s}; });
  sim::HttpsServer down([](auto&) { return sim::HttpsReply{.body = "up"}; });
  gateway.server().delayNext(1s);
  Settings::getInstance().with([&](Settings& settings) {
    settings.currentMode = "Production";
    // The last ping host is in use until one answers. The first replies without delay but in small
    // letters, which does not count. The gateway answers after one second, and the reply that
    // comes after two no longer replaces it.
    settings.hosts = {"p", "s", "sbs", "sb", {down.url(), gateway.server().url(), slow.url()}};
  });
  auto& network = TenderStationUeNetworkClass::sharedManager();
  network.pingGateway();
  EXPECT_EQ(network.host, slow.url());
  EXPECT_FALSE(network.isConnected());
  runFor(1min);
  EXPECT_EQ(network.host, gateway.server().url());
  EXPECT_TRUE(network.isConnected());

  // The mode is looked up on each call without regard to case, and an empty one leads to the
  // fourth host. A host set by hand afterwards wins over the mode.
  for (const auto& row : {std::pair{"PRODUCTION", "p/x"}, {"stage", "s/x"}, {"sbstage", "sbs/x"}, {"", "sb/x"}}) {
    Settings::getInstance().with([&](Settings& settings) { settings.currentMode = row.first; });
    EXPECT_EQ(service.getURL("/x"), row.second);
  }
  service.setHost("forced");
  EXPECT_EQ(service.getURL("/x"), "forced/x");
}

TEST_F(GatewayClientTest, ADeviceSessionShakesHandsAtEachStep) {
  TenderStationUeSession session;
  // Each scripted reply serves one attempt: an approval with only a session key, an approval with
  // nothing else and a refusal lead to three different messages.
  gateway.server().answerNext({.body = "response=A&sessionkey=1"});
  EXPECT_EQ(session.openSession().error().description, "Unable to open session. Please try again in a minute.");
  gateway.server().answerNext({.body = "response=A&"});
  EXPECT_THAT(session.openSession().error().description, HasSubstr("Unable to connect to server."));
  gateway.server().answerNext({.body = "response=E"});
  EXPECT_THAT(session.openSession().error().description, HasSubstr("Unexpected response from server."));

  ASSERT_TRUE(session.openSession("a+b=c&é"));
  EXPECT_EQ(lastRequest().body, "softwarekey=a+b=c%26%C3%A9");
  // A wrong password leaves the session usable, so the next line logs in without opening it again.
  EXPECT_EQ(session.authenticateSession(Gateway::kUser, "wrong").error(),
            (Error{"ConnectionException", 0, "Invalid username or password"}));
  ASSERT_TRUE(session.authenticateSession(Gateway::kUser, Gateway::kPassword));
  ASSERT_TRUE(session.registerSoftware("Till"));
  EXPECT_EQ(session.swkey, "software-1");
  EXPECT_EQ(session.sourcekey, "key1");
  EXPECT_EQ(session.sourcepin, "1234");
}

TEST_F(GatewayClientTest, ThePaymentHelperSendsASwipeAndTellsItsDelegate) {
  struct Delegate : TenderStationCreditCardPaymentDelegate {
    // Throws as soon as a response arrives, and the helper follows with a second call that carries
    // none, which is why the list ends with nothing.
    void finishProcessingPayment(const std::optional<Response>& response) override {
      heard.push_back(response ? *response->Status : "nothing");
      if (response) throw std::runtime_error("a fault in the application");
    }
    std::vector<std::string> heard;
  };
  const auto delegate = std::make_shared<Delegate>();
  const auto payment = std::make_shared<TenderStationCreditCardPayment>();
  payment->delegate = delegate;
  // Without transaction data the helper only sets its message; the list checked below shows that
  // the delegate hears nothing of this attempt.
  payment->processCCPayment();
  EXPECT_EQ(payment->getProcessCCFailMsg, "Unexpected error..");

  payment->holdTransInfoDict = FormRequest{{"command", "cc:sale"}, {"amount", "5.00"}};
  payment->isCardSwipe = true;
  payment->magStripData = "AB";
  payment->processCCPayment();
  settle();
  EXPECT_THAT(delegate->heard, ElementsAre("Approved", "nothing"));
  EXPECT_EQ(lastRequest().formValue("UMmagstripe"), "enc://AB");
  EXPECT_THAT(*lastRequest().formValue("UMsoftware"), EndsWith(" iOS v(null)b(null) Library Version: (null)"));
}

}  // namespace
}  // namespace tessaro::ulmepay
