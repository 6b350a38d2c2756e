// The CorvaFlint stack from the facade down to audio samples and the gateway's ledger.

#include <gmock/gmock.h>

#include "sim/corvaflint/gateway.h"
#include "sim/kit/fixture.h"
#include "sim/navok/reader.h"
#include "sim/services/maker_server.h"
#include "sim/services/recording_delegate.h"
#include "sim/swiper/reader.h"
#include "sim/uvomag/reader.h"
#include "tessaro/core/encoding.h"
#include "tessaro/facade/tessaro.h"

namespace tessaro {
namespace {

using Gateway = sim::CorvaFlintGateway;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;

constexpr std::string_view kSale = "transactionSaleCompleted";

// Takes text, not a number, so that a test can also pass something that is no amount, such as
// "twelve".
Value amount(const char* cents) { return Value::Map{{"amount", cents}}; }
// A failed sale's callback argument is compared whole, so another key beside this one fails the
// test. Tests pass the code as a number (301) or as text ("5076"), as the library reports it.
Value error(Value code) { return Value::Map{{"error", std::move(code)}}; }

class CorvaFlint : public sim::SimulatedTest {
 protected:
  CorvaFlint() {
    gateway.install();
    gateway.setApprovedReaders(Value::List{4});
    maker.install();
    maker.setConfiguration(Value::Map{
        {"name", "corvaflint"}, {"sandbox", true}, {"login", Gateway::kApiKey}, {"passkey", Gateway::kAccountToken}});
  }
  // Runs after each test of this fixture and of those derived from it, so none of them may print
  // the login key.
  ~CorvaFlint() override { EXPECT_THAT(console.text(), Not(HasSubstr(Gateway::kApiKey))); }

  void start() {
    facade = Tessaro::initwith(maker.token(), maker.url(), app);
    EXPECT_EQ(await("initialisCompleted"), true);
  }
  void awaitReader() {
    // Searches everything printed so far, so a reader that connected earlier satisfies it at once.
    // A timeout ends only this helper, not the calling test.
    ASSERT_TRUE(runUntil([&] { return console.text().find("readerIsConnected:YES") != std::string::npos; }));
  }
  /// The next such callback's argument.
  Value await(std::string_view name, platform::Duration limit = 90s) {
    // Each call claims the next index for its name, even if the callback has already arrived: the
    // first await(kSale) reads callback 0, the second reads callback 1. A test that skips one
    // would read a stale answer later.
    const std::size_t index = awaited[name]++;
    EXPECT_TRUE(runUntil([&] { return app->count(name) > index; }, limit)) << name;
    return app->callbacks(name).at(index).argument;
  }
  void takeCardWhenAsked() {
    // Matches on the argument alone, whatever the callback's name, and pulls the card from inside
    // the callback.
    app->setReaction([this](const sim::Callback& callback) {
      if (callback.argument == "Remove Card") eclipse.removeCard();
    });
  }

  Gateway gateway;
  sim::MakerServer maker;
  // Declared before the readers, whose constructors are given it.
  sim::AudioJack jack;
  sim::NavokReader eclipse{jack};
  std::shared_ptr<sim::RecordingDelegate> app = std::make_shared<sim::RecordingDelegate>();
  std::shared_ptr<Tessaro> facade;
  // Callbacks already claimed by await, per name. The keys are views, so names must outlive the
  // fixture, as literals and kSale do.
  std::map<std::string_view, std::size_t> awaited;
};

class ChipSale : public CorvaFlint {
 protected:
  // Checks the refusals on the way to a sale: selecting gives 4001 while no reader is attached,
  // and connecting gives 4003 while none is selected. Both calls succeed once the reader has
  // reported itself.
  void sell() {
    start();
    EXPECT_EQ(facade->getPinpadList(), std::nullopt);
    EXPECT_EQ(facade->selectPinPad("A200").error().code, 4001);
    runFor(2s);
    eclipse.plug();
    awaitReader();
    EXPECT_EQ(facade->connectPinPad().error().code, 4003);
    EXPECT_TRUE(facade->selectPinPad("A200") && facade->connectPinPad());

    // Set before the sale begins, because the prompt to remove the card comes while it runs.
    takeCardWhenAsked();
    ASSERT_TRUE(facade->processSale(amount("1250")));
    eclipse.insert({.applications = {"CREDIT", "DEBIT"}});
    result = await(kSale);
    // The report to the maker follows the callback, so it gets a moment to arrive.
    runFor(1s);
  }
  // Call after sell(): it expects exactly one sale callback and one report in total, and no
  // gateway request beyond those already counted.
  void expectNothingMore() {
    const std::size_t requests = gateway.https().requestCount();
    runFor(130s);
    EXPECT_EQ(gateway.https().requestCount(), requests);
    EXPECT_EQ(app->count(kSale), 1U);
    EXPECT_THAT(maker.reports(), SizeIs(1));
  }

  Value result;
};

TEST_F(ChipSale, IsChargedConfirmedAndReportedOnce) {
  sell();
  EXPECT_EQ(result["AuthorizedAmount"], "12.50");
  // Fails if either key is present.
  EXPECT_FALSE(result.contains("status") || result.contains("Date"));
  EXPECT_EQ(gateway.bodies("charges").at(0)["amount"], "1250");
  EXPECT_TRUE(gateway.openCharges().at(0).isConfirmed);
  // The gateway's approval must also travel back to the reader, so the test looks for its TLV in
  // the first message of this kind, as upper-case hex.
  constexpr std::uint16_t kOnlineResult = 0x8218;
  EXPECT_THAT(toHexUpper(eclipse.messages(kOnlineResult).at(0).data), HasSubstr(Gateway::kApprovalTlv));
  const sim::StoredReport report = maker.reports().at(0);
  EXPECT_TRUE(report.verified);
  EXPECT_EQ(report.gateway, "CorvaFlint");
  // The maker receives the same map that the application was given, key for key.
  EXPECT_EQ(report.data, result);
  expectNothingMore();
}

TEST_F(ChipSale, IsNotChargedAgainByALaterSwipe) {
  sell();
  // No sale is open at this point, so the swipe must reach neither the gateway nor the
  // application.
  eclipse.swipe({.serviceCode = "101"});
  expectNothingMore();
}

// The first facade stays alive while a second is started with its own delegate. The test counts on
// that delegate directly, since await reads only the fixture's.
TEST_F(CorvaFlint, ALaterStartUpIsAnsweredAndItsApplicationToldFromThenOn) {
  start();
  const auto later = std::make_shared<sim::RecordingDelegate>();
  const auto second = Tessaro::initwith(maker.token(), maker.url(), later);
  ASSERT_TRUE(runUntil([&] { return later->count("initialisCompleted") == 1; }));
  EXPECT_EQ(later->callbacks("initialisCompleted").at(0).argument, true);
  EXPECT_EQ(later->callbacks("initialisCompleted").at(0).error, std::nullopt);

  ASSERT_TRUE(second->TMSupdate());
  // No time runs between the call and this check, so the callback must have come by the time
  // TMSupdate returns.
  EXPECT_EQ(later->count("TMSupdateComplete"), 1U);
  runFor(1s);
  EXPECT_EQ(app->count("initialisCompleted"), 1U);
  EXPECT_EQ(app->count("TMSupdateComplete"), 0U);
}

TEST_F(CorvaFlint, ADeclineOrAMissingAmountIsAnErrorWithoutAReport) {
  eclipse.plug();
  start();
  awaitReader();
  // The call itself succeeds although the amount is no number; the error comes only through the
  // callback, before any card is presented.
  ASSERT_TRUE(facade->processSale(amount("twelve")));
  EXPECT_EQ(await(kSale), error(301));

  gateway.setDeclining(true);
  takeCardWhenAsked();
  ASSERT_TRUE(facade->processSale(amount("1250")));
  eclipse.insert();
  EXPECT_EQ(await(kSale), error("5076"));
  runFor(1s);
  EXPECT_THAT(maker.reports(), IsEmpty());
}

TEST_F(CorvaFlint, ASaleFromInsidePinpadattachedIsAnswered) {
  // Installed before the reader is plugged in, so that the attach callback cannot be missed. The
  // sale starts with no reader selected or connected, hence 303.
  app->setReaction([this](const sim::Callback& callback) {
    if (callback.name == "Pinpadattached") {
      EXPECT_TRUE(facade->processSale(amount("100")));
    }
  });
  eclipse.plug();
  start();
  EXPECT_EQ(await(kSale), error(303));
}

TEST_F(CorvaFlint, AJackWithoutAReaderOffersNoneAndAnswersASaleWithAnError) {
  jack.plug();
  start();
  // Deciding that nothing answers on the jack may take longer than a normal connection, so this
  // waits up to three minutes.
  ASSERT_TRUE(runUntil([&] { return console.text().find("readerIsConnected:NO") != std::string::npos; }, 3min));
  EXPECT_EQ(facade->getPinpadList(), std::nullopt);
  EXPECT_EQ(facade->selectPinPad("A200").error().code, 4001);
  ASSERT_TRUE(facade->processSale(amount("500")));
  EXPECT_EQ(await(kSale), error(303));
  EXPECT_THAT(gateway.bodies("charges"), IsEmpty());
}

enum class Swiper { element, shuttle };

class Swiped : public CorvaFlint, public testing::WithParamInterface<Swiper> {
 protected:
  Swiped() {
    // Both readers share the jack, but only the parameter's one is plugged in, and before start,
    // so that start-up finds it.
    GetParam() == Swiper::element ? jack.plug(element) : jack.plug(shuttle);
    start();
    awaitReader();
  }

  void swipe() {
    // Gives the sale just begun time to start listening for a card.
    runFor(2s);
    if (GetParam() == Swiper::element) return element.swipe();
    shuttle.swipe(sim::UvoMagReader::cardBlock(asBytes("%*4111********1111^DOE/JOHN^2912***?\x91\x02")));
  }

  sim::SwiperReader element{jack};
  sim::UvoMagReader shuttle{jack};
};

TEST_P(Swiped, AnAuthorisationIsCapturedAndReturned) {
  ASSERT_TRUE(facade->processAuthorization(amount("500")));
  swipe();
  const Value authorised = await("transAuthorizationCompleted");
  EXPECT_EQ(authorised["AuthorizedAmount"], "500");
  EXPECT_EQ(authorised["status"], "APPROVED");
  // The shuttle's track holds the expiry as 2912, year first; the result gives it month first, as
  // "12,29".
  EXPECT_THAT(authorised["cardinfo"].description(), HasSubstr(R"("ExpDate":"12,29")"));
  EXPECT_EQ(gateway.bodies("authorize").at(0)["card"]["reader_type"], GetParam() == Swiper::element ? 3 : 1);

  // The capture takes 450 of the 500 authorised, and the return reuses the same request. It gives
  // back all that was captured, so no charge stays open, and the three steps leave three reports.
  const Value::Map request{
      {"amount", "450"}, {"reference", authorised["AuthCode"]}, {"cardinfo", authorised["cardinfo"]}};
  ASSERT_TRUE(facade->processCapture(request));
  EXPECT_EQ(await("transactionCaptureCompleted")["cardinfo"], authorised["cardinfo"]);
  EXPECT_EQ(gateway.bodies("capture").at(0)["amount"], 450);

  ASSERT_TRUE(facade->processReturn(request));
  EXPECT_EQ(await("transactionReturnCompleted")["Refunded"], "Refunded");
  runFor(1s);
  EXPECT_THAT(gateway.openCharges(), IsEmpty());
  EXPECT_THAT(maker.reports(), SizeIs(3));
}

// Three sales fail in turn on one connection, so each also shows that the one before left the
// library able to start another.
TEST_P(Swiped, AnUnusableAnswerSilenceOrAnUnplugIsAnError) {
  gateway.https().answerNext(sim::errorPage(200), Gateway::action("charges"));
  ASSERT_TRUE(facade->processSale(amount("500")));
  swipe();
  EXPECT_EQ(await(kSale), error(500));

  gateway.https().failNext(sim::HttpsFault::ignoreRequest, Gateway::action("charges"));
  ASSERT_TRUE(facade->processSale(amount("500")));
  swipe();
  EXPECT_EQ(await(kSale), error(-1001));
  // Two sales, two charge requests: the one that got no answer was not sent again.
  EXPECT_THAT(gateway.bodies("charges"), SizeIs(2));

  ASSERT_TRUE(facade->processSale(amount("500")));
  runFor(2s);
  // Unplugged before any swipe. The extra seconds afterwards would reveal a second answer to the
  // same sale.
  jack.unplug();
  EXPECT_EQ(await(kSale), error(303));
  runFor(5s);
  EXPECT_EQ(app->count(kSale), 3U);
  EXPECT_THAT(maker.reports(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Readers, Swiped, testing::Values(Swiper::element, Swiper::shuttle));

}  // namespace
}  // namespace tessaro
