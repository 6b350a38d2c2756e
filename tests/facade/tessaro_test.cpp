/*
 * Drives the facade from a token to a working driver against a simulated server. A start-up
 * fetches the configuration, checks it, picks a factory from the table by the gateway's name and
 * reports through the delegate; later operations are handed to that driver. Time is simulated, so
 * waiting minutes for a time-out costs nothing. The production flag, the server settings and the
 * exported pointers are shared by facades, so tests set them explicitly where the outcome depends
 * on them.
 */
#include "facade_fixture.h"
#include "sim/services/recording_delegate.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/services/log_files.h"

namespace tessaro {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

/// Each start-up callback as "ready", or as its error's domain and code.
std::vector<std::string> startUpsOf(const sim::RecordingDelegate& application) {
  std::vector<std::string> texts;
  for (const auto& [name, success, error] : application.callbacks("initialisCompleted")) {
    // The success flag and the error must agree: success exactly when there is no error.
    EXPECT_EQ(success, Value(!error));
    texts.push_back(error ? fmt::format("{} {}", error->domain, error->code) : "ready");
  }
  return texts;
}

class Facade : public FacadeFixture {
 protected:
  /// Starts a new facade for a new application, and waits for longer than any time-out.
  std::vector<std::string> startUp(std::optional<std::string> server = std::nullopt) {
    // A new application starts with no callbacks, so the returned list belongs to this start-up
    // alone, even when a test calls this repeatedly.
    application = std::make_shared<sim::RecordingDelegate>();
    facade = Tessaro::initwith("tok1", std::move(server), application, table);
    runFor(200s);
    return startUpsOf(*application);
  }

  std::shared_ptr<sim::RecordingDelegate> application = std::make_shared<sim::RecordingDelegate>();
  std::shared_ptr<Tessaro> facade;
};

TEST_F(Facade, FetchesTheConfigurationAndStartsItsDriver) {
  // Clears the default server, so the address can come only from the argument of the start-up.
  Tessaro::setServerSettings({});
  // Set to the opposite of what the sandbox configuration asks for, so the check below proves that
  // the start-up changed it.
  Tessaro::setProduction(true);
  Tessaro::setLogMode(true);
  EXPECT_THAT(startUp(maker.url()), ElementsAre("ready"));

  const sim::HttpsRequest request = maker.https().requests().at(0);
  EXPECT_EQ(request.method + ' ' + request.target, "GET /v2/gateways");
  EXPECT_EQ(request.headers.find("X-Authorization"), "tok1");
  ASSERT_EQ(drivers.size(), 1U);
  const DriverSetup& setup = drivers[0]->setup;
  // Booleans reach the driver as texts: the server sent true and the setup holds "true".
  EXPECT_EQ(setup.configuration, json(R"({"name":"dodivaduda","sandbox":"true","passkey":"1","passkey2":"xtruex"})"));
  EXPECT_EQ(setup.token, "tok1");
  EXPECT_EQ(setup.server, maker.url());
  EXPECT_FALSE(Tessaro::getProduction());
  EXPECT_TRUE(facade->inited);
  EXPECT_EQ(exported::s.get(), facade);
  // Logging is on, and still the second key must not appear in it.
  EXPECT_THAT(console.text(), Not(HasSubstr("xtruex")));
}

TEST_F(Facade, ForwardsEveryOperationAndItsRefusal) {
  startUp();
  const Value request = Value::Map{{"Amount", "1"}};
  // A lambda, since the same round is repeated with a refusing driver. The braces evaluate their
  // items from left to right, which fixes the order of the recorded calls.
  const auto askAll = [&] {
    return std::vector{
        facade->selectPinPad("A200"), facade->connectPinPad(),        facade->TMSupdate(),
        facade->processSale(request), facade->processReturn(request), facade->processAuthorization(request),
        facade->processVoid(request), facade->processCapture(request)};
  };
  EXPECT_THAT(facade->getPinpadList().value(), ElementsAre("A200", "M-10"));
  for (const auto& taken : askAll()) EXPECT_TRUE(taken.value());
  facade->signatureVerified(true);
  facade->phoneReferral(false, "A1");
  facade->terminateTransaction();
  facade->cardinfoConfirmed(false);
  facade->applicationSelected(2);
  EXPECT_THAT(drivers.at(0)->calls,
              ElementsAre("select A200", "connect", "update", R"(sale {"Amount":"1"})", R"(return {"Amount":"1"})",
                          R"(authorise {"Amount":"1"})", R"(void {"Amount":"1"})", R"(capture {"Amount":"1"})",
                          "signature true", "referral false A1", "terminate", "card false", "application 2"));

  // From here on the driver refuses, and its own code must come back unchanged from each of the
  // eight operations.
  drivers[0]->answer = fail("NO Amount", 5007);
  for (const auto& taken : askAll()) EXPECT_EQ(taken ? 0 : taken.error().code, 5007);
}

TEST_F(Facade, TheDriverCanBeUsedFromInsideItsFirstCallback) {
  // The reaction runs inside the callback and uses facade, so the callback must not come before
  // initwith has returned and the pointer is assigned. The driver must also be in place by then.
  application->setReaction([this](const sim::Callback&) { EXPECT_TRUE(facade->connectPinPad().value()); });
  facade = Tessaro::initwith("tok1", std::nullopt, application, table);
  settle();
  EXPECT_THAT(drivers.at(0)->calls, ElementsAre("connect"));
}

TEST_F(Facade, DoesNothingWithoutATokenOrADriver) {
  EXPECT_EQ(Tessaro::initwith("", maker.url(), application, table), nullptr);
  runFor(200s);
  EXPECT_EQ(maker.https().requestCount(), 0U);
  EXPECT_EQ(application->count(), 0U);

  // Built without a start-up, so it has no driver. The list is absent and an operation gives false
  // rather than an error, yet the chosen module is remembered.
  facade = std::make_shared<Tessaro>(table);
  EXPECT_EQ(facade->getPinpadList(), std::nullopt);
  EXPECT_FALSE(facade->selectPinPad("A200").value());
  EXPECT_EQ(facade->currentModule.get(), "A200");
  facade->terminateTransaction();
}

TEST_F(Facade, AFailedFetchGivesOneCallbackAndNoDriver) {
  const std::string failed = "HttpError -9001";
  maker.https().setCertificate(sim::ServerCertificate::untrusted);
  EXPECT_THAT(startUp(), ElementsAre(failed));
  // Trust is restored so that the next failure can come only from the cut body.
  maker.https().setCertificate(sim::ServerCertificate::trusted);
  maker.https().failNext(sim::HttpsFault::cutBody);
  EXPECT_THAT(startUp(), ElementsAre(failed));
  // Removes the default address, leaving the start-up nowhere to connect. The request after it
  // therefore names the server itself.
  Tessaro::setServerSettings({});
  EXPECT_THAT(startUp(), ElementsAre(failed)) << "no server at all";

  maker.https().failNext(sim::HttpsFault::ignoreRequest);
  const auto begun = elapsed();
  facade = Tessaro::initwith("tok1", maker.url(), application, table);
  // The application is still the one from the last start-up and already holds its one callback, so
  // this request's callback is the second.
  ASSERT_TRUE(runUntil([&] { return application->count() == 2; }));
  // An unanswered request is given up after 50 seconds, with the same error as the other failed
  // fetches.
  EXPECT_EQ(elapsed() - begun, 50s);
  EXPECT_EQ(startUpsOf(*application).back(), failed);
  EXPECT_THAT(drivers, IsEmpty());
}

TEST_F(Facade, ABadReplyGivesOneCallbackAndNoDriver) {
  // Replies that name no usable gateway give -1. The other codes tell which credential is null,
  // and depend on the gateway: a null login is -5 for one and -3 for another. When both are null
  // the first one checked wins, as in the row that gives -3 for two null keys. A key that is
  // missing altogether is accepted, as later tests show.
  const std::pair<sim::HttpsReply, int> cases[] = {
      {sim::errorPage(500), -1},
      {{.body = ""}, -1},
      {{.body = "\xff\xfe"}, -1},
      {{.body = R"([{"data": 1}])"}, -1},
      {{.body = R"({"data": "ulmepay"})"}, -1},
      {{.body = R"({"data": {"name": "maldora"}})"}, -1},
      {{.body = R"({"data": {"name": 3}})"}, -1},
      {{.body = R"({"data": {"name": "dodivaduda", "passkey": null, "passkey2": null}})"}, -3},
      {{.body = R"({"data": {"name": "dodivaduda", "passkey2": null}})"}, -4},
      {{.body = R"({"data": {"name": "corvaflint", "login": null, "passkey": null}})"}, -5},
      {{.body = R"({"data": {"name": "corvaflint", "passkey": null}})"}, -6},
      {{.body = R"({"data": {"name": "ulmepay", "login": null, "passkey": null}})"}, -3},
      {{.body = R"({"data": {"name": "ulmepay", "passkey": null}})"}, -4},
  };
  for (const auto& [reply, code] : cases) {
    maker.https().answerNext(reply);
    EXPECT_THAT(startUp(), ElementsAre(fmt::format("Dictionary Check Error {}", code))) << reply.body;
    // The flag is set even after a failure, so it does not tell whether there is a driver.
    EXPECT_TRUE(facade->inited);
  }
  // The name is now a known one from the fixture's configuration, but no factory belongs to it,
  // which is reported like an unknown name.
  table.clear();
  EXPECT_THAT(startUp(), ElementsAre("Dictionary Check Error -1")) << "a gateway without a driver";
  EXPECT_EQ(exported::tessaro.get(), nullptr);
}

TEST_F(Facade, TheNameChoosesTheDriverAndOnlySandboxTrueLeavesProduction) {
  const std::tuple<std::string, GatewayMode, bool> cases[] = {
      {R"({"name": "corvaflint"})", GatewayMode::corvaFlint, true},
      {R"({"name": "ulmepay", "sandbox": "true"})", GatewayMode::ulmePay, false},
      {R"({"name": "ulmepay", "sandbox": 1})", GatewayMode::ulmePay, true},
      {R"({"name": "dodivaduda", "sandbox": false, "deep": [{"flag": false}]})", GatewayMode::deraRevi, true},
  };
  for (const auto& [data, mode, inProduction] : cases) {
    maker.setConfiguration(json(data));
    // Starting from the opposite value shows that the start-up sets the flag in both directions.
    // The number 1 does not count as true, and a missing entry means production.
    Tessaro::setProduction(!inProduction);
    EXPECT_THAT(startUp(), ElementsAre("ready")) << data;
    EXPECT_EQ(drivers.back()->mode, mode);
    EXPECT_EQ(Tessaro::getProduction(), inProduction) << data;
  }
  // The conversion of booleans to texts also reaches into lists and nested objects.
  EXPECT_EQ(drivers.back()->setup.configuration["deep"], json(R"([{"flag": "false"}])"));
}

TEST_F(Facade, OnlyAGoodSecondConfigurationReplacesTheDriver) {
  startUp();
  const auto other = std::make_shared<sim::RecordingDelegate>();
  // The rejected configuration is reported to the first application, not to the one passed with
  // it. Mode, driver and exported pointer stay as they were.
  facade->initwith(json(R"({"data": {"name": "ulmepay", "login": null}})"), other);
  EXPECT_THAT(startUpsOf(*application), ElementsAre("ready", "Dictionary Check Error -3"));
  EXPECT_EQ(facade->mode, GatewayMode::deraRevi);
  ASSERT_EQ(drivers.size(), 1U);
  EXPECT_EQ(exported::tessaro.get(), drivers[0]);

  // The same gateway again gives a second driver, but its delegate is still the first application.
  facade->initwith(json(R"({"data": {"name": "dodivaduda"}})"), other);
  EXPECT_EQ(drivers.at(1)->setup.delegate.lock(), application);
  facade->initwith(json(R"({"data": {"name": "ulmepay"}})"), other);
  // The single entry shows that the two earlier configurations sent this application nothing; it
  // hears from the facade after the change of gateway.
  EXPECT_THAT(startUpsOf(*other), ElementsAre("ready"));
  EXPECT_EQ(exported::tessaro.get(), drivers.at(2));
}

TEST_F(Facade, AConfigurationGivenDirectlyKeepsItsDelegateAndLeavesProductionAlone) {
  const std::weak_ptr<sim::RecordingDelegate> kept = application;
  // The test gives away its own strong reference and the facade is a temporary. The recording
  // driver's setup holds the delegate weakly, so it survives only if the start-up stores it
  // somewhere that outlasts this statement.
  std::make_shared<Tessaro>(table)->initwith(json(R"({"data": {"name": "dodivaduda"}})"), std::move(application));
  ASSERT_FALSE(kept.expired());
  EXPECT_THAT(startUpsOf(*kept.lock()), ElementsAre("ready"));
  EXPECT_EQ(drivers.at(0)->setup.token, "");
  // A fetched configuration without a sandbox entry would have switched production on; one given
  // directly does not touch the flag.
  EXPECT_FALSE(Tessaro::getProduction());
}

TEST_F(Facade, AMissingPublicKeyIsReportedAndTheStartUpGoesOn) {
  // A missing key is not fatal: its error comes first, and the outcome of the start-up follows as
  // a second callback, whether good or bad.
  std::filesystem::remove(platform::resourceFolder() / "public.pem");
  EXPECT_THAT(startUp(), ElementsAre("NO PUB KEY -8001", "ready"));
  maker.setConfiguration({});
  EXPECT_THAT(startUp(), ElementsAre("NO PUB KEY -8001", "Dictionary Check Error -1"));
}

TEST_F(Facade, ShowsTheClientCertificateToAServerThatDemandsOne) {
  Tessaro::setLogMode(true);
  maker.https().setRequiresClientCertificate(true);
  sandbox.addResource("client.p12", sim::toPkcs12(sim::makeIdentity("Till 7"), "246810"));
  // The certificate file is present, but without its pass phrase it cannot be used, so the server
  // turns the connection down and the fetch fails.
  EXPECT_THAT(startUp(), ElementsAre("HttpError -9001"));
  EXPECT_THAT(console.lines(), Contains("LIBRARY:clinet.p12 error!"));

  Tessaro::setServerSettings({.defaultServer = maker.url(), .clientCertificatePassPhrase = "246810"});
  EXPECT_THAT(startUp(), ElementsAre("ready"));
  // Index 0 is the successful fetch, because the connection that was turned down never became a
  // request.
  EXPECT_EQ(maker.https().requests().at(0).clientName, "Till 7");
}

TEST_F(Facade, KeepsTheApplicationsLinesAfterClearLog) {
  Tessaro::setLogMode(true);
  Tessaro::setfilemode(true);
  Tessaro::APPLog("before");
  Tessaro::ClearLog();
  // The braces arrive as an argument and must be written as they are, not taken for another
  // placeholder.
  Tessaro::APPLog("after {}", "{}");
  EXPECT_EQ(FileControl::readFile("logs", FileControl::getfileList("logs").at(0)), "Application:after {}");
}

TEST_F(Facade, TheVersionHoldsTheBuildTimeWithoutBlanksOrColons) {
  const std::string version = Tessaro::KDPversion();
  // After the month come a day of one or two digits, four of the year and six of the time, hence
  // 11 or 12 digits. "Dec  5 2026" with "10:20:30" would give Dec52026102030.
  EXPECT_THAT(version, ::testing::MatchesRegex("v1\\.00BETA-BD[A-Z][a-z]{2}[1-9][0-9]{10,11}"));
  EXPECT_THAT(console.lines(), ElementsAre(version));
}

}  // namespace
}  // namespace tessaro
