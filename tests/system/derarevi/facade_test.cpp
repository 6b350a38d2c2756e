/*
 * Runs the DeraRevi stack through the Tessaro facade against a simulated shop, with its bank,
 * terminal management and card reader, and a maker server that hands out the configuration and
 * collects reports. Tests build on three steps: start initialises, open also connects the reader,
 * and sell makes one sale. Results come back as named callbacks, which await takes in order, one
 * per call. Tests then compare them with what the bank charged and the maker received.
 */
#include "sim/derarevi/shop/shop.h"
#include "sim/kit/fixture.h"
#include "sim/services/maker_server.h"
#include "sim/services/recording_delegate.h"
#include "tessaro/core/text.h"
#include "tessaro/derarevi/engine/derarevi_mobile.h"
#include "tessaro/derarevi/store/schema.h"
#include "tessaro/derarevi/store/sqlite_helper.h"
#include "tessaro/drivers/derarevi/driver.h"
#include "tessaro/facade/tessaro.h"
#include "tessaro/platform/device/files.h"

namespace tessaro::derarevi {

namespace {

class DeraReviFacadeTest : public sim::SimulatedTest {
 protected:
  DeraReviFacadeTest() {
    maker.install();
    maker.setConfiguration(shop.configuration());
    // A static setting that one test turns off, so it is set again for each test.
    Tessaro::setLogMode(true);
  }
  ~DeraReviFacadeTest() override {
    // Lets work still under way finish before the shared engine is disposed of, so that the next
    // test starts without it.
    runFor(1min);
    EXPECT_TRUE(DeraReviMobile::dispose());
    settle();
  }

  /// The next callback of that name.
  sim::Callback await(const std::string& name) {
    // Counts per name, so a second wait for the same name takes the second callback even if both
    // have already arrived.
    const std::size_t index = taken_[name]++;
    EXPECT_TRUE(runUntil([&] { return application->count(name) > index; }, 5min)) << name;
    return application->callbacks(name).at(index);
  }

  // Can be called again within a test: the new facade replaces the old one, and the error returned
  // belongs to this start.
  std::optional<Error> start() {
    facade = Tessaro::initwith(maker.token(), maker.url(), application);
    return await("initialisCompleted").error;
  }

  void open() {
    ASSERT_EQ(start(), std::nullopt);
    ASSERT_TRUE(facade->selectPinPad(facade->getPinpadList()->front()));
    // The first connect ends in a terminal update rather than a connection; only the second brings
    // PinpadconnectionComplete. Waiting between them keeps the order.
    ASSERT_TRUE(facade->connectPinPad());
    ASSERT_EQ(await("TMSupdateComplete").error, std::nullopt);
    ASSERT_TRUE(facade->connectPinPad());
    ASSERT_EQ(await("PinpadconnectionComplete").error, std::nullopt);
  }

  Value sell() {
    // The customer is set up before the sale asks for a card. The result is returned unchecked, so
    // callers must look at its status themselves.
    shop.nextCustomer(true);
    EXPECT_TRUE(facade->processSale(Value::Map{{"Amount", "1234"}}));
    return await("transactionSaleCompleted").argument;
  }

  sim::DeraReviShop shop;
  sim::MakerServer maker;
  const std::shared_ptr<sim::RecordingDelegate> application = std::make_shared<sim::RecordingDelegate>();
  std::shared_ptr<Tessaro> facade;

 private:
  std::map<std::string, std::size_t> taken_;
};

TEST_F(DeraReviFacadeTest, FirstSaleEndsInASignedReportAndASecondMerchantTakesOver) {
  open();
  const Value sale = sell();
  EXPECT_EQ(sale["Status"], "APPROVED");
  EXPECT_EQ(sale["AuthorizedAmount"], "1234");
  EXPECT_EQ(sale["Cardinfo"], R"({"ExpDate":"","First6":"476173","Last4":"0119","Name":"","Type":"VISA"})");
  EXPECT_EQ(shop.bank.requests().front().field("TransactionDetails/CurrencyCode"), "840");
  runFor(1s);
  const auto report = maker.reports().at(0);
  EXPECT_TRUE(report.verified);
  EXPECT_EQ(report.gateway, "DodivaDuda");
  EXPECT_EQ(report.data["status"], "APPROVED");
  EXPECT_EQ(report.data["Reference"], shop.openCharges().at(0).reference);
  // Log mode is on here, so the secrets must stay out even of the fuller output.
  for (const auto& secret : shop.secrets()) EXPECT_FALSE(contains(console.text(), secret));

  // Only the passkey changes. A fresh start and an update must then send the new one in the latest
  // configuration request.
  Value second = shop.configuration();
  second.set("passkey", "99965678");
  maker.setConfiguration(second);
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(facade->TMSupdate());
  EXPECT_EQ(await("TMSupdateComplete").error, std::nullopt);
  EXPECT_TRUE(contains(shop.tms.received("config").back().xml, "99965678"));
}

TEST_F(DeraReviFacadeTest, CardHashReachesTheReportButNotTheConsole) {
  Tessaro::setLogMode(false);
  open();
  // A string, so that it can be cut at its first equals sign below; without one, find gives npos
  // and the whole hash is searched for.
  const std::string hash(sim::DeraReviGateway::kCardHash);
  EXPECT_EQ(sell()["CardHash"], hash);
  runFor(1s);
  ASSERT_EQ(maker.reports().size(), 1);
  EXPECT_EQ(maker.reports()[0].data["CardHash"], hash);
  // Without its padding, which a form body would escape.
  EXPECT_FALSE(contains(console.text(), hash.substr(0, hash.find('='))));
}

TEST_F(DeraReviFacadeTest, SaleKeepsItsTypeWhateverHappensMeanwhile) {
  open();
  // Holds the maker's reply to the first sale's report, so that it arrives while the second sale
  // is already running.
  maker.https().failNext(sim::HttpsFault::holdReply, sim::methodIs("POST"));
  sell();
  // Without a card the second sale stays open, which is why the return below is refused with 1008.
  // Inserting the card lets it finish, and the answer must still come as a sale, not as a return.
  shop.reader.removeCard();
  ASSERT_TRUE(facade->processSale(Value::Map{{"Amount", "500"}}));
  runFor(1s);
  maker.https().release();
  EXPECT_EQ(facade->processReturn(Value::Map{{"Amount", "1"}, {"Tender", "Credit"}}).error().code, 1008);
  runFor(1s);
  shop.reader.insertCard();
  EXPECT_EQ(await("transactionSaleCompleted").argument["Refunded"], "NOT Refuned");
  EXPECT_EQ(application->count("transactionReturnCompleted"), 0);
}

TEST_F(DeraReviFacadeTest, VoidIsALinkedRefundAndNoResultIsAFailure) {
  open();
  const Value sale = sell();
  const Value request = Value::Map{
      {"Amount", sale["AuthorizedAmount"]}, {"Reference", sale["Reference"]}, {"Cardinfo", sale["Cardinfo"]}};
  // Makes the bank answer the next refund with a result that counts as a failure. The application
  // gets an error and the maker no new report.
  shop.bank.answerNext({.localResult = "2"}, "Refund");
  ASSERT_TRUE(facade->processVoid(request));
  EXPECT_EQ(await("transactionVoidCompleted").argument, Value(Value::Map{{"ERROR0", "5002"}}));
  runFor(1s);
  EXPECT_EQ(maker.reports().size(), 1);

  // The same request works again after the failure, and the refund of 1234 against the sale of
  // 1234 brings the bank's total to 0.
  ASSERT_TRUE(facade->processVoid(request));
  const Value voided = await("transactionVoidCompleted").argument;
  EXPECT_EQ(voided["Status"], "APPROVED");
  EXPECT_EQ(voided["Cardinfo"], sale["Cardinfo"]);
  EXPECT_EQ(sale["Reference"], shop.bank.requests().back().reference());
  EXPECT_EQ(shop.bank.charged(), 0);
}

TEST_F(DeraReviFacadeTest, ReturnsGoByTender) {
  open();
  shop.reader.insertCard();
  ASSERT_TRUE(facade->processReturn(Value::Map{{"Amount", "100"}, {"Tender", "credit"}}));
  EXPECT_EQ(await("transactionReturnCompleted").argument["Transtype"], "RETURN");
  // A cash return is answered through the sale callback, unlike the credit one, and tender names
  // are accepted in either case. With no tender, the call fails at once with 5120.
  ASSERT_TRUE(facade->processReturn(Value::Map{{"Amount", "20"}, {"Tender", "CASH"}}));
  EXPECT_EQ(await("transactionSaleCompleted").argument["Result"], "0");
  EXPECT_EQ(facade->processReturn(Value::Map{{"Amount", "3"}}).error().code, 5120);
  // Both returns count against the total: -100 and -20 make -120. Only one report exists for the
  // two.
  EXPECT_EQ(shop.bank.charged(), -120);
  EXPECT_EQ(maker.reports().size(), 1);
}

TEST_F(DeraReviFacadeTest, WrongPasswordSettingNeverCostsTheStore) {
  ASSERT_EQ(start(), std::nullopt);
  // Closes the engine first, so that the following starts must open the store anew with the
  // changed password.
  ASSERT_TRUE(DeraReviMobile::dispose());
  const auto file = SQLiteHelper::getDatabasePath(DatabaseNameEncrypted);
  const Bytes before = *platform::readFile(file);
  DeraReviDriver::setDatabasePassword("0000");
  for (int driver = 0; driver < 6; ++driver) EXPECT_EQ(start().value().code, 9002);
  runFor(1min);
  // One good start and six failed ones make seven callbacks, and the file must still match byte
  // for byte: a wrong password may not cause it to be rebuilt.
  EXPECT_EQ(application->count("initialisCompleted"), 7);
  EXPECT_EQ(*platform::readFile(file), before);
}

}  // namespace

}  // namespace tessaro::derarevi
