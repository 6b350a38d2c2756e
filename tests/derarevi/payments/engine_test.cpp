/*
 * Exercises the library around the card sale: opening the encrypted store, replacing and disposing
 * of the instance, refusing requests, delivering stored ones, and issuing receipts. Most tests use
 * the static DeraReviMobile calls and the current mobile() instance, reading callbacks one line at
 * a time with next() or after(). Initialising asks for a password, and setPassword must answer
 * before "initialised" can arrive. One test starts an engine directly around FakePad, to see what
 * is handed to a pad and what happens after shutdown.
 */
#include "tessaro/derarevi/engine/engine.h"

#include "tessaro/core/text.h"
#include "tessaro/derarevi/engine/card_operations.h"
#include "tessaro/platform/device/files.h"
#include "tests/derarevi/payments/fixture.h"

namespace tessaro::derarevi {

namespace {

using testing::HasSubstr;
using EngineTest = PaymentsTest;

/// What the request threw, or "no exception".
std::string reasonOf(const std::function<void()>& request) {
  // Just Exception is caught, so a throw of another type fails the test by itself. A request that
  // goes through returns a text that matches none of the expected reasons.
  try {
    request();
  } catch (const Exception& refusal) {
    return refusal.reason;
  }
  return "no exception";
}

TEST_F(EngineTest, FiveWrongPasswordsDeleteTheStoreButAnUnreadableOneCostsNothing) {
  initialise();
  ASSERT_EQ(code(DeraReviMobile::dispose()), 0);
  const auto file = SQLiteHelper::getDatabasePath(DatabaseNameEncrypted);
  std::filesystem::rename(file, sandbox.root() / "aside");
  // A directory under the store's name cannot be opened as a database, so even the right password
  // fails. That must be reported as 9002 and not be taken for a wrong password.
  std::filesystem::create_directory(file);
  DeraReviMobile::initialise(application, "till");
  EXPECT_EQ(next(), "password 5");
  DeraReviMobile::setPassword("2580");
  EXPECT_EQ(next(), "initialised 9002");
  // Removing a directory this way works only while it is empty, so this step also fails if
  // something was written into it. The real store then goes back under its own name.
  std::filesystem::remove(file);
  std::filesystem::rename(sandbox.root() / "aside", file);

  DeraReviMobile::initialise(application, "till");
  // The count starts at 5 again, which shows that the failed opening above used up no attempt.
  // Each wrong answer then lowers it by one, and the fifth deletes the store.
  for (const auto* question : {"password 5", "password 4", "password 3", "password 2", "password 1"}) {
    EXPECT_EQ(next(), question);
    DeraReviMobile::setPassword("wrong");
  }
  EXPECT_EQ(next(), "new password");
  // This is four waits of three seconds. A single wrong password costs three, as the password
  // change test shows, so the fifth one leads to the new password without a further wait.
  EXPECT_EQ(elapsed(), 12s);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// A locked store has to look like an unreadable one: error 9002, no attempt lost, no waiting time
// and no deletion. Counting it as a wrong password could in the end destroy good records.
TEST_F(EngineTest, StoreThatAnotherProgramHoldsCostsNoAttempt) {
  initialise();
  ASSERT_EQ(code(DeraReviMobile::dispose()), 0);
  const auto file = SQLiteHelper::getDatabasePath(DatabaseNameEncrypted).string();
  // This file keeps the process id of the background sleep. The exec makes sleep take over the
  // subshell, so killing that id closes the input of sqlcipher and ends its transaction.
  const auto holder = (sandbox.root() / "holder").string();
  // The shell keeps a write transaction open until its input ends.
  const auto held = sim::runCommand(fmt::format(
      "{{ (printf \"PRAGMA key='2580';\\nBEGIN EXCLUSIVE;\\nCREATE TABLE busy(a);\\n\"; exec sleep 60) & "
      "echo $! >{1}; }} | sqlcipher {0} >/dev/null 2>&1 &\n"
      "i=0; until [ -e {0}-journal ] || [ $i -ge 500 ]; do sleep 0.02; i=$((i+1)); done; test -e {0}-journal",
      file, holder));
  // Status 0 means that the journal file appeared, which proves the write transaction has begun.
  // The shell looks up to 500 times at 0.02 seconds, about 10 seconds of real time.
  ASSERT_EQ(held.status, 0);
  DeraReviMobile::initialise(application, "till");
  EXPECT_EQ(next(), "password 5");
  DeraReviMobile::setPassword("2580");
  EXPECT_EQ(next(), "initialised 9002");
  // A wrong password would have cost three seconds on this clock.
  EXPECT_EQ(elapsed(), 0s);
  EXPECT_TRUE(std::filesystem::exists(file));

  // The transaction was never committed, so it is rolled back when its input ends and the journal
  // disappears. Waiting for that keeps the next opening from meeting the lock again.
  ASSERT_EQ(sim::runCommand(fmt::format("kill $(cat {1}); i=0; while [ -e {0}-journal ] && [ $i -lt 500 ]; do "
                                        "sleep 0.02; i=$((i+1)); done; test ! -e {0}-journal",
                                        file, holder))
                .status,
            0);
  DeraReviMobile::initialise(application, "till");
  // All five attempts are still there after the locked opening.
  EXPECT_EQ(next(), "password 5");
  DeraReviMobile::setPassword("2580");
  EXPECT_EQ(next(), "initialised");
}

TEST_F(EngineTest, ChangedPasswordOpensTheStoreAndResetStartsAfresh) {
  initialise();
  EXPECT_FALSE(mobile()->changePassword(""));
  EXPECT_TRUE(mobile()->changePassword("1357"));
  ASSERT_EQ(code(DeraReviMobile::dispose()), 0);
  const auto store = SQLiteHelper::getDatabasePath(DatabaseNameEncrypted);
  // Reading the file from outside with the new password shows that the store itself was encrypted
  // again, and not just a remembered value changed. The query prints 1 when at least one table or
  // index is found.
  EXPECT_EQ(
      sim::runCommand("sqlcipher " + store.string(), "PRAGMA key='1357';\nSELECT count(*) > 0 FROM sqlite_master;\n")
          .output,
      "1\n");

  DeraReviMobile::initialise(application, "till");
  EXPECT_EQ(next(), "password 5");
  // The old password now counts as a wrong one and takes the count from 5 to 4.
  DeraReviMobile::setPassword("2580");
  EXPECT_EQ(next(), "password 4");
  DeraReviMobile::setPassword("1357");
  EXPECT_EQ(next(), "initialised");

  // Keeping the instance from before the reset lets the test show that it refuses further
  // requests.
  const auto before = mobile();
  // A neighbouring file checks that reset deletes the store and not the whole directory.
  const auto other = store.parent_path() / "notes.txt";
  ASSERT_TRUE(platform::writeFile(other, asBytes("kept")));
  ASSERT_EQ(code(DeraReviMobile::reset(application, "till")), 0);
  EXPECT_EQ(next(), "new password");
  EXPECT_FALSE(std::filesystem::exists(store));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_FALSE(DeraReviMobile::isInitialised());
  EXPECT_THROW(std::ignore = before->processCashTransaction("1", {}), Exception);
  DeraReviMobile::setPassword("2468");
  EXPECT_EQ(next(), "initialised");
  // The one wrong password accounts for all three seconds; the reset and the new password add
  // none.
  EXPECT_EQ(elapsed(), 3s);
}

TEST_F(EngineTest, ConfigurationUpdateReplacesTheInstanceAndASilentServerLeavesIt) {
  open();
  // An update puts a new instance behind mobile(). The old one stays a valid object, but its
  // requests throw, while simple queries such as the list of pads still answer.
  const auto old = mobile();
  EXPECT_EQ(after(old->updateFromTms(application, true, false)), "updated");
  EXPECT_EQ(reasonOf([&] { std::ignore = old->processSaleTransaction("1", {}, AmountType::actual); }),
            InvalidInstanceMessage);
  EXPECT_EQ(old->pairedAndConnectedPinPads(), Texts{"Melvo 042"});
  EXPECT_EQ(old->getSignature(), nullptr);
  // The new instance has not been connected to a pad yet, so the sale is refused. After
  // connectToPinPad below, the same sale is approved.
  EXPECT_EQ(sell(), "refused 1010");

  // When the server does not answer, the update fails with 3003 and the current instance stays
  // usable, as the connection and sale that follow show.
  shop.tms.server().failNext(Fault::ignoreRequest);
  EXPECT_EQ(after(mobile()->updateFromTms(application, true, false)), "updated 3003");
  mobile()->setDelegate(application);
  EXPECT_EQ(after(mobile()->connectToPinPad(application)), "connected");
  EXPECT_EQ(after(mobile()->connectToPinPad(application)), "refused 1009");
  EXPECT_EQ(sell(), "card approved");

  shop.tms.setStatus({"TerminalState", "1|0|1"});
  // The update that brings the changed state still succeeds; it is the sale after it that is
  // refused.
  EXPECT_EQ(after(mobile()->updateFromTms(application, true, false)), "updated");
  EXPECT_EQ(sell(), "refused 1005");
}

// Holds the set-up and the check that the whitelist tests share. allowOnly has to run before
// open() or initialise(), so that the library starts with the list in place.
class WhitelistTest : public PaymentsTest {
 protected:
  /// Turns on point-to-point encryption with one Melvo pad on the whitelist.
  void allowOnly(std::string_view serialNumber) {
    shop.tms.configure({"PciP2PESupported", "Y"});
    shop.tms.configure(sim::TmsProperty::file(
        "PciP2PEConfig", asBytes(fmt::format(R"(<P><PciP2PEConfig device="Melvo" model="M010"><SerialNumber>{})"
                                             R"(</SerialNumber></PciP2PEConfig></P>)",
                                             serialNumber))));
  }

  void expectOneUnknownDevice(std::string_view serialNumber) {
    const auto requests = shop.bank.requests();
    // This assertion leaves just this helper, which therefore has to return void, and keeps
    // requests[0] from being read when the list is empty.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].field("TransactionDetails/MessageType@subtype"), "device_unknown");
    EXPECT_EQ(requests[0].field("TerminalDetails/POI@serialNumber"), serialNumber);
  }
};

TEST_F(WhitelistTest, SwappedPadIsNotOnTheWhitelist) {
  allowOnly("01000042");
  open();
  shop.reader.unplug();
  // The pad that open() connected was on the list. The one plugged in now differs in its serial
  // number, so that alone must be enough for a refusal.
  sim::MelvoProfile profile;
  profile.accessory.serialNumber = "06660666";
  sim::MelvoReader impostor(profile);
  impostor.plugIn();
  EXPECT_EQ(after(mobile()->pinPadCheck(application)), "checked");
  EXPECT_EQ(after(mobile()->connectToPinPad(application)), "refused 1026");
  // The extra time gives a repeated report the chance to show up, since exactly one is expected.
  runFor(10min);
  expectOneUnknownDevice("06660666");
}

TEST_F(WhitelistTest, DeviceEventThatFindsNoGatewayIsSentLaterOnce) {
  // The simulated pad reports 01000042, so listing 01000099 makes the shop's own pad the unknown
  // one.
  allowOnly("01000099");
  initialise();
  selectPad("Melvo 042");
  ASSERT_EQ(after(mobile()->pinPadCheck(application)), "checked");
  ASSERT_EQ(after(mobile()->updateFromTms(application, false, true)), "updated");
  shop.gateway().setRefusing(true);
  EXPECT_EQ(after(mobile()->connectToPinPad(application)), "refused 1026");
  // The event cannot be sent while the gateway refuses connections, so it has to end up in the
  // store. Without this wait the restart could come before the record is written.
  ASSERT_TRUE(runUntil([] { return SQLiteHelper().getPendingDeviceEventRecords()->size() == 1; }));

  shop.gateway().setRefusing(false);
  restart();
  runFor(10min);
  expectOneUnknownDevice("01000042");
  EXPECT_TRUE(SQLiteHelper().getPendingDeviceEventRecords()->empty());
}

TEST_F(EngineTest, CashWithoutAnAnswerIsStoredAndChargedOnce) {
  allowOffline();
  open();
  shop.gateway().setRefusing(true);
  EXPECT_EQ(after(mobile()->processCashTransaction("500", {})), "cash approved");
  // The restart comes while the gateway still refuses, so the later delivery has to start from the
  // record on disk.
  restart();
  shop.gateway().setRefusing(false);
  runFor(10min);
  EXPECT_EQ(shop.bank.requestTypes(), Texts{"Auth"});

  // This time the gateway books it, and only its answer is lost.
  shop.gateway().failNext(Fault::cutReply, Gateway::posts("Auth"));
  // With polls cut too, the library cannot find out that the payment was booked and has to keep it
  // as unanswered.
  shop.gateway().failAlways(Fault::cutRequest, Gateway::polls());
  EXPECT_EQ(after(mobile()->processCashTransaction("70", {})), "cash approved");
  runFor(10min);
  // This is 500 and 70, each booked once. Charging the second payment again would have given 640.
  EXPECT_EQ(shop.bank.charged(), 570);
}

TEST_F(EngineTest, RecordThatIsDeliveredWhileTheLibraryRestartsIsNotSentAgain) {
  allowOffline();
  open();
  shop.gateway().setRefusing(true);
  EXPECT_EQ(after(mobile()->processCashTransaction("500", {})), "cash approved");
  shop.gateway().setRefusing(false);
  // Waiting for the bank's total, and not for the store to empty, puts the restart close to the
  // moment of delivery, when the record may still be on its way out of the store.
  ASSERT_TRUE(runUntil([&] { return shop.bank.charged() == 500; }, 10min));
  restart();
  runFor(10min);
  EXPECT_EQ(shop.bank.charged(), 500);
  EXPECT_EQ(stored(), Texts{});
}

TEST_F(EngineTest, RequestsAreRefusedOrFailWithTheirOwnCodes) {
  open();
  // Amounts are whole minor units, so 12.34 is written as "1234" and a decimal point is refused
  // with 5006. Zero is well formed and gets a code of its own.
  EXPECT_EQ(sell({}, "12.34"), "refused 5006");
  EXPECT_EQ(sell({}, "0"), "refused 5009");
  EXPECT_EQ(after(mobile()->processChequeTransaction("500", {})), "refused 1016");
  // Nothing has been completed yet, so there is no transaction to refund.
  EXPECT_EQ(after(mobile()->refundLastCompletedTransaction("500", {}, {})), "refused 1007");
  EXPECT_EQ(code(mobile()->setGratuityEnabled(TippingMode::endOfDay)), 1022);
  // An overlong reference throws at the call, while the refusals above come back as codes.
  EXPECT_THROW(std::ignore = mobile()->processCashTransaction("1", std::string(51, 'x')), Exception);
  shop.bank.answerNext({.localResult = "1", .errors = {{"1241", "No"}}});
  EXPECT_EQ(after(mobile()->processCashRefundTransaction("500", {}, {})), "cash declined 5201");
  mobile()->testCheck();
  EXPECT_EQ(next(), "test true");
  shop.gateway().setRefusing(true);
  // allowOffline() was not called here, so a payment without an answer fails with 5002 and leaves
  // no record, unlike the cash test above.
  EXPECT_EQ(after(mobile()->processCashTransaction("500", {})), "cash 5002");
  EXPECT_EQ(stored(), Texts{});
}

TEST_F(EngineTest, ChequeIsTakenAndItsRefundNeedsTheOperatorsPin) {
  const std::string cash = R"(<CardScheme id="9401">Cash</CardScheme>)";
  // Cheques need a card scheme in the merchant account as well as the switch below. The
  // replacement puts the scheme after each Cash entry, so the accounts of both currencies get it.
  shop.tms.configure({"MerchantAccounts", replaceAll(sim::DeraReviTms::merchantAccounts({"GBP", "USD"}), cash,
                                                     cash + R"(<CardScheme id="9402">Cheque</CardScheme>)")});
  shop.tms.configure({"ChequeSupported", "Y"});
  shop.tms.configure({"OperatorPinRequiredRefunds", "Y"});
  open();
  EXPECT_EQ(after(mobile()->processChequeTransaction("500", "cheque 1")), "cheque approved");
  // The last completed transaction is the cheque, which this call rejects by throwing; cheques
  // have their own refund call.
  EXPECT_EQ(reasonOf([&] { std::ignore = mobile()->refundLastCompletedTransaction("500", {}, "1234"); }),
            "Transaction may not be Cash or Cheque.");
  // A PIN of five characters is rejected at once by its length. A wrong one of four characters is
  // really checked, and is refused after three seconds.
  EXPECT_EQ(reasonOf([&] { std::ignore = mobile()->processChequeRefundTransaction("500", {}, "12345"); }),
            "DeraReviMobile::processChequeRefundTransaction operator PIN must be 4 characters long.");
  const auto asked = elapsed();
  EXPECT_EQ(after(mobile()->processChequeRefundTransaction("300", {}, "0000")), "refused 5106");
  EXPECT_EQ(elapsed() - asked, 3s);
  EXPECT_EQ(after(mobile()->processChequeRefundTransaction("300", {}, sim::DeraReviShop::kOperatorPin)),
            "cheque approved");
  // The refund with the wrong PIN never reached the bank, which leaves 500 - 300 = 200.
  EXPECT_EQ(shop.bank.requestTypes(), (Texts{"Auth", "Refund"}));
  EXPECT_EQ(shop.bank.charged(), 200);
}

TEST_F(EngineTest, OnlyPlainZerosVoidOnClosing) {
  open();
  ASSERT_EQ(sell(), "card approved");
  const auto reference = application->lastCard.get()->deraReviReference;
  // None of these is a whole number or plain zeros. They must be refused before a request is sent,
  // because an amount misread as zero would void the sale.
  for (const auto* amount : {"0.50", "$12.00", "abc", "."}) {
    EXPECT_EQ(after(mobile()->closeTransaction(reference, amount, "0", {})), "refused 5006") << amount;
  }
  EXPECT_EQ(after(mobile()->closeTransaction(reference, "1234", "", {})), "closed false 5029");
  EXPECT_EQ(after(mobile()->closeTransaction(reference, "0", "0", {})), "closed true");
  // "0.00" counts as zeros in spite of its decimal point, so a second void is sent; it fails
  // because the transaction is already closed.
  EXPECT_EQ(after(mobile()->closeTransaction(reference, "0.00", {}, {})), "closed false 5046");
  // The sale gives the first two requests. Closing with 1234 gives the second Conf, and the two
  // closings with zeros give the voids.
  EXPECT_EQ(shop.bank.requestTypes(), (Texts{"Auth", "Conf", "Conf", "Void", "Void"}));
}

TEST_F(EngineTest, FailedRefundIsVoidedBeforeItIsTriedAgain) {
  open();
  ASSERT_EQ(sell(), "card approved");
  const auto reference = application->lastCard.get()->deraReviReference;
  // The bank books the refund, but acknowledging its answer fails, so the library reports 5002 for
  // money that has already moved.
  shop.gateway().answerNext({.body = "FAILED"}, Gateway::notifications());
  EXPECT_EQ(after(mobile()->refundLastCompletedTransaction("1000", {}, {})), "refund 5002");
  EXPECT_EQ(after(mobile()->refundTransactionWithDeraReviReference(reference, {}, {}, "1000", {})), "refund approved");
  // The void has to come before the second refund. It leaves 1234 - 1000 = 234, where two standing
  // refunds would give -766.
  EXPECT_EQ(shop.bank.requestTypes(), (Texts{"Auth", "Conf", "Refund", "Void", "Refund"}));
  EXPECT_EQ(shop.bank.charged(), 234);
}

TEST_F(EngineTest, RecordsThatNoPadHereRaisesAreDeliveredInOrder) {
  initialise();
  // The callbacks are queued by hand and must come out in the order they were added, with their
  // values intact.
  mobile()->addCallback(IdVerificationCallback{});
  mobile()->addCallback(ForcedAcceptanceCallback{});
  mobile()->addCallback(PartialApprovalCallback{"300"});
  mobile()->addCallback(DeferredAuthorizationCallback{false, true});
  for (const auto* line : {"identity?", "force?", "only 300?", "defer false true?"}) EXPECT_EQ(next(), line);
}

/// Takes whatever it is handed, and ends a transaction only when told to.
class FakePad : public PinPad {
 public:
  // Keeps what one request passed to the pad, including the properties snapshot, so that the test
  // can compare it with the one the engine holds.
  struct Handed {
    std::int64_t amount;
    std::string reference;
    PinPadTransactionType type;
    PropertiesSnapshot properties;
  };

  explicit FakePad(PinPadSetup made) : setup(std::move(made)) {}

  Result<> open(std::weak_ptr<PinPadConnectionDelegate>) override {
    connected = true;
    return {};
  }
  Result<> processTransaction(std::int64_t amount, std::string reference, PinPadTransactionType type, AmountType,
                              PropertiesSnapshot properties) override {
    // The order of the two conditions matters: a refusing pad returns before leaveIdle, so the
    // library stays idle. Otherwise the pad itself takes the library out of idle, and a second
    // request fails as busy until finish() is called.
    if (refuses || !DeraReviMobileStatus::leaveIdle(LibraryState::transaction)) return failWith(LibraryError::busy);
    handed.push_back({amount, std::move(reference), type, std::move(properties)});
    return {};
  }
  Result<> getCardDetails(PropertiesSnapshot) override { return failWith(LibraryError::busy); }
  // This way of closing is the one that sets closed, so the test can tell which of the two the
  // engine used.
  void close() override {
    connected = false;
    closed = true;
  }
  void closeWithoutDelegateCall() override { connected = false; }
  bool isConnected() const override { return connected; }
  Result<bool> signatureVerified(bool, OptionalTextView) override { return false; }
  Result<bool> voiceReferral(bool, OptionalText, OptionalTextView) override { return false; }
  Result<bool> idVerified(bool, OptionalTextView) override { return false; }
  Result<bool> forceAcceptance(bool, OptionalTextView) override { return false; }
  Result<bool> continueDeferredAuthorization(bool, OptionalTextView) override { return false; }
  Result<bool> confirmPartialApproval(bool, OptionalTextView) override { return false; }
  bool setSignature(std::shared_ptr<const Signature>) override { return false; }
  std::shared_ptr<const Signature> getSignature() const override { return nullptr; }
  Result<> displayText(std::string_view, std::chrono::seconds) override { return {}; }
  Result<> clearText() override { return {}; }
  bool terminateTransaction() override { return true; }

  // Stands for the pad reporting its result. The host is locked without a check, so the engine
  // must still exist, even if it has been shut down.
  void finish() { setup.host.lock()->endWork(TransactionResultCallback{}); }

  PinPadSetup setup;
  std::atomic<bool> connected = false;
  std::atomic<bool> closed = false;
  bool refuses = false;
  std::vector<Handed> handed;
};

TEST_F(EngineTest, EngineHandsCardWorkToWhicheverPadItWasGiven) {
  open();
  // The public instance has to go first; the test then opens the stores itself, starts its own
  // engine on them and closes them at the end.
  ASSERT_EQ(code(DeraReviMobile::dispose()), 0);
  ASSERT_EQ(code(DeraReviMobileImpl::openStores(sim::DeraReviShop::kDatabasePassword)), 0);
  std::shared_ptr<FakePad> pad;
  // The factory hands the pad to the engine and keeps a second owner here, so the test can look at
  // the pad even after the shutdown.
  const auto engine = DeraReviMobileImpl::start(
      "till", [&](PinPadSetup setup) { return pad = std::make_shared<FakePad>(std::move(setup)); });
  engine->callbacks.delegate.set(application);
  ASSERT_EQ(code(pad_connection::connect(*engine, {})), 0);
  ASSERT_TRUE(pad);
  // The pad is set up with the very snapshot the engine holds at that point.
  EXPECT_EQ(pad->setup.configuration, engine->properties());
  EXPECT_EQ(code(pad_connection::connect(*engine, {})), 1009);

  const auto before = engine->properties();
  ASSERT_EQ(code(card_operations::sale(*engine, "1234", "order 7", AmountType::actual)), 0);
  // FakePad has not finished "order 7", so this sale is turned away as busy and leaves no entry in
  // handed.
  EXPECT_EQ(code(card_operations::sale(*engine, "1234", "order 8", AmountType::actual)), 1008);
  ASSERT_EQ(pad->handed.size(), 1);
  EXPECT_EQ(pad->handed[0].amount, 1234);
  EXPECT_EQ(pad->handed[0].reference, "order 7");
  EXPECT_EQ(pad->handed[0].type, PinPadTransactionType::sale);
  // Starting a sale gives the engine a new snapshot, and the pad gets that one and not the one
  // from before.
  EXPECT_NE(pad->handed[0].properties, before);
  EXPECT_EQ(engine->properties(), pad->handed[0].properties);
  pad->finish();
  EXPECT_EQ(next(), "card");

  // A request that the pad turns down leaves the engine the snapshot that holds the sale.
  pad->refuses = true;
  EXPECT_EQ(code(card_operations::refund(*engine, "500", "", AmountType::actual, {})), 1008);
  EXPECT_EQ(engine->properties(), pad->handed[0].properties);
  pad->refuses = false;
  ASSERT_EQ(code(card_operations::refund(*engine, "500", "", AmountType::actual, {})), 0);
  ASSERT_EQ(pad->handed.size(), 2);
  EXPECT_EQ(pad->handed[1].type, PinPadTransactionType::refund);
  EXPECT_EQ(pad->handed[1].amount, 500);

  // Once the engine is shut down, what the pad still reports goes nowhere.
  engine->shutDown();
  EXPECT_TRUE(pad->closed);
  // The refund of 500 is still open on the pad, so this reports a result to an engine that has
  // already shut down.
  pad->finish();
  settle();
  EXPECT_EQ(DeraReviMobileStatus::getState(), LibraryState::idle);
  DeraReviMobileImpl::closeStores();
}

/// Disposes of the library from the thread that brings a card's result.
class HastyApplication : public Application {
 public:
  void standaloneTransactionCompleted(const std::optional<StandaloneTransactionResult>& result,
                                      const Errors& errors) override {
    // The result has to be recorded before dispose() runs, or the line expected by the test might
    // not be there when disposed changes.
    Application::standaloneTransactionCompleted(result, errors);
    disposed = code(DeraReviMobile::dispose());
  }

  // The value -1 means that the callback has not run yet, since a successful dispose() stores 0.
  // It is atomic because the test reads it while the callback may be writing it.
  std::atomic<int> disposed = -1;
};

TEST_F(EngineTest, DelegateMayDisposeOfTheLibraryFromTheCallbackThread) {
  open();
  const auto hasty = std::make_shared<HastyApplication>();
  mobile()->setDelegate(hasty);
  shop.reader.insertCard();
  ASSERT_EQ(code(beginSale()), 0);
  ASSERT_TRUE(runUntil([&] { return hasty->disposed != -1; }));
  EXPECT_EQ(hasty->disposed, 0);
  EXPECT_FALSE(DeraReviMobile::isInitialised());
  // The single line shows that nothing else was delivered to this delegate, either before or after
  // the library was disposed of.
  EXPECT_EQ(hasty->lines.get(), std::deque<std::string>{"card approved"});
  runFor(10min);

  initialise();
  // initialise() does not connect a pad, so this is needed before the sale that proves the library
  // works again.
  EXPECT_EQ(after(mobile()->connectToPinPad(application)), "connected");
  EXPECT_EQ(sell(), "card approved");
}

// Accepts each job at once and keeps just the latest name and text. finished is called inside
// present, so the result is reported before present returns.
class Printer : public platform::PrintController {
 public:
  bool isPrintingAvailable() const override { return true; }
  void present(Job job, std::function<void(Result<bool>)> finished) override {
    name = job.name;
    text = job.text;
    finished(true);
  }
  std::string name;
  std::string text;
};

TEST_F(EngineTest, ReceiptIsPrintedAndSent) {
  shop.tms.configure({"ReceiptSourceSms", "3"});
  shop.tms.configure({"ReceiptSourceEmail", "2"});
  open();
  const TextManager english;
  EXPECT_EQ(after(mobile()->airPrintLastTransactionReceipt(english, {application}, false)), "refused 1007");
  mobile()->initialiseLocationManager();
  // The location has to be known before the sale, because the receipt data of that sale is
  // expected to carry it.
  platform::setLocation({.latitude = 51.5, .time = platform::wallTime()});
  ASSERT_EQ(sell(), "card approved");
  EXPECT_TRUE(application->lastCard.get()->receiptData->details->transactionLocation);
  // A receipt exists now, but no printer has been set, so the refusal changes from 1007 to 130004.
  EXPECT_EQ(after(mobile()->airPrintLastTransactionReceipt(english, {application}, false)), "refused 130004");

  const auto printer = std::make_shared<Printer>();
  platform::sharingDialogues().set({.printing = printer});
  EXPECT_EQ(after(mobile()->airPrintLastTransactionReceipt(english, {application}, false)), "printed true");
  // The amount 1234 is printed as 12.34, and the card number shows its last four digits only.
  EXPECT_THAT(printer->text,
              HasSubstr("SALE\nCard: ************0119\nAID: A0000000031010\nTotal: USD 12.34\nAPPROVED\n"));
  EXPECT_THAT(printer->text, HasSubstr("Merchant ID: MID-USD\n"));

  // The code 130001 comes back from the call itself and does not mean failure here, as "sms true"
  // still follows through the callback.
  EXPECT_EQ(code(mobile()->sendSmsLastTransactionReceipt({"+447700900123", "Shop", application}, english, false)),
            130001);
  EXPECT_EQ(next(), "sms true");
  EXPECT_THAT(shop.tms.received().back().xml, HasSubstr("Receipt from Corner Shop"));
  EXPECT_EQ(after(mobile()->sendEmailLastTransactionReceipt({"a@example.com", "b@example.com", "Shop", application},
                                                            english, true)),
            "email true");
  EXPECT_THROW(std::ignore = mobile()->sendSmsReceiptString("Hi", {"077 00", "Shop"}, {}), Exception);
}

TEST_F(EngineTest, SignatureAndRefundReceiptsAreTheirOwnAndChipDataFollowsOnlyTheSale) {
  shop.tms.configure({"_OutputDebugging", "Y"});
  open();
  const TextManager english;
  const auto printer = std::make_shared<Printer>();
  platform::sharingDialogues().set({.printing = printer});
  EXPECT_EQ(reasonOf([&] { std::ignore = mobile()->airPrintSignatureReceipt(nullptr, {application}); }),
            "DeraReviMobile: textManager may not be nil.");
  // No sale is waiting for a signature yet, so there is nothing to print and the call throws.
  EXPECT_THAT(reasonOf([&] { std::ignore = mobile()->airPrintSignatureReceipt(&english, {application}); }),
              HasSubstr("Receipt can not be issued"));

  ASSERT_EQ(sell({.cvmResults = sim::hex("1E0300")}), "signature?");
  // The signature receipt is printed while the sale still waits for its answer, which is why it
  // must not say APPROVED.
  EXPECT_EQ(after(mobile()->airPrintSignatureReceipt(&english, {application})), "printed true");
  EXPECT_EQ(printer->name, "Signature Receipt");
  EXPECT_THAT(printer->text, HasSubstr("MERCHANT COPY\nSignature: ____"));
  EXPECT_FALSE(contains(printer->text, "APPROVED"));
  EXPECT_EQ(after(mobile()->signatureVerified(true, sim::DeraReviShop::kOperatorPin)), "card approved");

  EXPECT_EQ(after(mobile()->airPrintLastTransactionReceipt(english, {application}, false)), "printed true");
  EXPECT_EQ(printer->name, "Sale Receipt");
  const auto chipData = *mobile()->lastTransactionICCTagsString();
  ASSERT_THAT(chipData, HasSubstr("Application Cryptogram: "));
  // The sale receipt ends with exactly the text that lastTransactionICCTagsString returns, so a
  // change to that listing also changes the printed receipt.
  EXPECT_THAT(printer->text, testing::EndsWith("CUSTOMER COPY\n" + chipData));

  // A sale alone is not enough: this receipt needs a linked refund, which the next call makes.
  EXPECT_EQ(after(mobile()->airPrintLastLinkedRefundReceipt(english, {application}, false)), "refused 1007");
  EXPECT_EQ(after(mobile()->refundLastCompletedTransaction("234", "back", {})), "refund approved");
  EXPECT_EQ(after(mobile()->airPrintLastLinkedRefundReceipt(english, {application}, true)), "printed true");
  EXPECT_EQ(printer->name, "Refund Receipt");
  // The card number is the one in the gateway's answer.
  EXPECT_THAT(printer->text,
              HasSubstr("REFUND\nCard: ************0010\nTotal: USD 2.34\nAPPROVED\nAuthorisation code: "));
  // The chip data belongs to the sale and must not be carried over to the refund's receipt.
  EXPECT_FALSE(contains(printer->text, "Application Cryptogram"));
  // The sale of 1234 less the refund of 234 leaves 1000.
  EXPECT_EQ(shop.bank.charged(), 1000);
}

}  // namespace

}  // namespace tessaro::derarevi
