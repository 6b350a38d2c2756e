// An application on DeraRevi Mobile's own interface, in a simulated shop.
#pragma once

#include <gmock/gmock.h>

#include "sim/derarevi/shop/shop.h"
#include "sim/kit/fixture.h"
#include "sim/kit/oracle.h"
#include "tessaro/derarevi/engine/derarevi_mobile.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/store/schema.h"

namespace tessaro::derarevi {

using Texts = std::vector<std::string>;
using Fault = sim::HttpsFault;
using Gateway = sim::DeraReviGateway;

/// 0 for a success.
template <typename T>
int code(const Result<T>& result) {
  return result ? 0 : result.error().code;
}

/// Writes down each callback but progress as a line, such as "card declined 5250".
class Application : public DeraReviMobileInitialisationDelegate,
                    public PinPadCheckDelegate,
                    public TmsUpdateDelegate,
                    public PinPadConnectionDelegate,
                    public DeraReviMobileDelegate,
                    public DataOutputDelegate,
                    public PinPadPairingDelegate,
                    public BluetoothStateUpdateDelegate {
 public:
  void newPasswordRequired() override { note("new password"); }
  // The count is part of the line, so a test checks the remaining attempts by its text: three left
  // reads "password 3".
  void passwordRequiredNumberOfRemainingAttempts(std::uint64_t attempts) override {
    note(fmt::format("password {}", attempts));
  }
  // The flag is dropped here and in the similar callbacks below. A failure shows only as an error
  // code at the end of the line, so a test that expects exactly "initialised" also checks that no
  // error came with it.
  void cemInitialisationCompleted(bool, const std::optional<Error>& error) override { noteStep("initialised", error); }
  void checkCompleted(bool, const std::optional<Error>& error) override { noteStep("checked", error); }
  // Shares its first word with updateFinished: plain "updated" is a success, "updated 7" a failure
  // with code 7.
  void updateFailed(std::int64_t errorCode) override { note(fmt::format("updated {}", errorCode)); }
  void updateFinished(std::optional<platform::WallTime>) override { note("updated"); }
  // Writes nothing. The line "connected" comes from initialisationCompleted, so whoever waits for
  // it waits for that later callback.
  void connected(bool, const std::optional<Error>&) override {}
  void updatingConfiguration() override {}
  void initialisationCompleted(bool, const std::optional<Error>& error) override { noteStep("connected", error); }
  void rebootingDevice(bool) override {}
  void disconnected() override {}

  void standaloneTransactionCompleted(const std::optional<StandaloneTransactionResult>& result,
                                      const Errors& errors) override {
    // Set before the line is written, so a test woken by the line already finds the result that
    // belongs to it.
    lastCard.set(result);
    noteResult("card", result, errors);
  }
  void refundCompleted(const std::optional<TransactionResult>& result, const Errors& errors) override {
    noteResult("refund", result, errors);
  }
  void cashTransactionCompleted(const std::optional<TransactionResult>& result, const Errors& errors) override {
    noteResult("cash", result, errors);
  }
  void chequeTransactionCompleted(const std::optional<TransactionResult>& result, const Errors& errors) override {
    noteResult("cheque", result, errors);
  }
  void processUpdated(ProcessUpdate) override {}
  // Only noted, not answered: the test that reads the question has to give the reply itself.
  void verifySignature(bool, bool, bool, const ReceiptData&) override { note("signature?"); }
  void voiceReferral(bool, const std::string& phone, bool) override { note("call " + phone); }
  void verifyIdOperatorPinRequired(bool) override { note("identity?"); }
  void forceAcceptanceOperatorPinRequired(bool) override { note("force?"); }
  void deferredAuthorizationOperatorPinRequired(bool pin, bool online) override {
    note(fmt::format("defer {} {}?", pin, online));
  }
  void confirmPartialApprovalAmountPartiallyApproved(const std::string& amount, bool) override {
    note("only " + amount + "?");
  }
  void testCheckComplete(bool success, const Errors& errors) override { note(fmt::format("test {}", success), errors); }
  void cardDetails(const OptionalText& pan, const OptionalText&, const OptionalText& expiry, bool,
                   const Errors& errors) override {
    note(fmt::format("details {} {}", orEmpty(pan), orEmpty(expiry)), errors);
  }
  void closeTransactionCompleted(bool success, const std::string&, const Errors& errors) override {
    note(fmt::format("closed {}", success), errors);
  }
  void smsDataCompleted(bool sent) override { note(fmt::format("sms {}", sent)); }
  void emailDataCompleted(bool sent) override { note(fmt::format("email {}", sent)); }
  void airPrintDataCompleted(bool printed) override { note(fmt::format("printed {}", printed)); }
  void pairingCompleted(bool success, const std::optional<Error>& error) override {
    noteStep(fmt::format("paired {}", success), error);
  }
  void bluetoothStateUpdate(BluetoothState state) override {
    note(fmt::format("bluetooth {}", static_cast<int>(state)));
  }

  // Oldest first: note() adds at the back and next() takes from the front.
  Guarded<std::deque<std::string>> lines;
  // Only card transactions set this. A refund, cash or cheque leaves the earlier value, and a card
  // callback without a result empties it.
  Guarded<std::optional<StandaloneTransactionResult>> lastCard;

 private:
  // One callback makes one line however many errors it brings: "card declined" with codes 5250 and
  // 7 becomes "card declined 5250 7".
  void note(std::string line, const Errors& errors = {}) {
    for (const Error& error : errors) line += fmt::format(" {}", error.code);
    lines.with([&](auto& all) { all.push_back(line); });
  }
  void noteStep(std::string step, const std::optional<Error>& error) {
    note(std::move(step), error ? Errors{*error} : Errors{});
  }
  // Any outcome but approved reads as "declined". Without a result the kind stands alone, so "card
  // 5250" means an error and no outcome at all.
  void noteResult(std::string kind, const std::optional<TransactionResult>& result, const Errors& errors) {
    if (result) kind += result->transactionResult == TransactionDetails::Outcome::approved ? " approved" : " declined";
    note(std::move(kind), errors);
  }
};

// Joins the library, the simulated shop and the application. A test makes a request, the library
// calls the application back, and next() or after() hands the resulting line to the test, one at a
// time and in order.
class PaymentsTest : public sim::SimulatedTest {
 protected:
  // A test has to read each line it causes, since one left over fails it here. The library is
  // disposed of while the shop and the application still exist, because members are destroyed only
  // after this body.
  ~PaymentsTest() override {
    EXPECT_THAT(application->lines.get(), testing::IsEmpty());
    EXPECT_EQ(code(DeraReviMobile::dispose()), 0);
    settle();
  }

  // Asked for anew on each call, so a test that goes through restart() does not go on with the
  // instance from before dispose().
  static std::shared_ptr<DeraReviMobile> mobile() { return DeraReviMobile::sharedInstance(); }

  /// The next callback.
  std::string next() {
    // The wait is bounded, so a callback that never comes gives the text "nothing" and a readable
    // mismatch instead of a hang.
    if (!runUntil([&] { return !application->lines.get().empty(); }, 10min)) return "nothing";
    return application->lines.with([](auto& all) {
      std::string first = all.front();
      all.pop_front();
      return first;
    });
  }

  /// The callback that follows a request, or its refusal.
  template <typename T>
  std::string after(const Result<T>& request) {
    // A refused request is not waited for. An accepted one takes the oldest unread line, so lines
    // from earlier requests must have been read before.
    return request ? next() : fmt::format("refused {}", request.error().code);
  }

  // The line that follows initialise() is read and dropped whatever it says; otherwise it would be
  // taken for the answer to the password.
  void initialise() {
    DeraReviMobile::initialise(application, "Test till");
    next();
    DeraReviMobile::setPassword("2580");
    ASSERT_EQ(next(), "initialised");
    mobile()->setDelegate(application);
  }

  // The shop and the application stay as they are, and no pad is selected again, so what the
  // library knows afterwards is what it had stored.
  void restart() {
    ASSERT_EQ(code(DeraReviMobile::dispose()), 0);
    initialise();
  }

  // The setters act on a local object that is gone on return, so save() has to come last. A failed
  // ASSERT leaves only this helper; the calling test runs on.
  static void selectPad(std::string_view name) {
    DeraReviMobilePropertiesImpl properties;
    ASSERT_EQ(code(properties.setLiveDeraReviTerminalId(sim::DeraReviShop::kTerminalId)), 0);
    ASSERT_EQ(code(properties.setLiveTransactionKey(sim::DeraReviShop::kTransactionKey)), 0);
    ASSERT_EQ(code(properties.setPinpadName(name)), 0);
    ASSERT_EQ(code(properties.save()), 0);
  }

  /// From an empty folder to a connected pad.
  void open(std::string_view pad = "Melvo 042") {
    initialise();
    selectPad(pad);
    // Each step waits for its callback and compares the whole line, so an error code at its end
    // already fails here.
    ASSERT_EQ(after(mobile()->pinPadCheck(application)), "checked");
    ASSERT_EQ(after(mobile()->updateFromTms(application, false, true)), "updated");
    DeraReviMobilePropertiesImpl properties;
    // Saves only if the currency was accepted, so the one check covers a failure of either.
    ASSERT_EQ(code(properties.setCurrency({"840", "USD", 2, "$"}).and_then([&] { return properties.save(); })), 0);
    mobile()->setDelegate(application);
    ASSERT_EQ(after(mobile()->connectToPinPad(application)), "connected");
  }

  // Changes only the simulated TMS and starts no update. The library has to fetch the settings
  // afterwards, as it does in open().
  void allowOffline() {
    shop.tms.configure({"OfflineSupport", "2"});
    shop.tms.configure({"OfflineTransactionVolumeLimits", "10,100000"});
    shop.tms.configure({"FloorLimits", "2000,0,0,0"});
  }

  // Tells only whether the sale was accepted; its outcome comes later as a "card" line. The amount
  // is in minor units: "1234" is USD 12.34 with the currency that open() sets.
  static Result<> beginSale(std::string_view amount = "1234") {
    return mobile()->processSaleTransaction(amount, "order 7", AmountType::actual);
  }

  // The card is in the reader before the sale begins, so the sale needs no further step from the
  // test.
  std::string sell(const sim::MelvoCard& card = {}, std::string_view amount = "1234") {
    shop.reader.insertCard(card);
    return after(beginSale(amount));
  }

  /// "type scope amount" of each pending record.
  static Texts stored() {
    // Reads the library's database directly. Public records come before private ones, whatever
    // order they were stored in.
    Texts records;
    for (const auto scope : {CEMOfflineTransactionScopePublic, CEMOfflineTransactionScopePrivate}) {
      const auto pending = SQLiteHelper().getPendingTransactionRecordsWithScope(scope);
      for (const auto& record : *pending)
        records.push_back(fmt::format("{} {} {}", record.type, record.scope, record.amount));
    }
    return records;
  }

  sim::DeraReviShop shop;
  const std::shared_ptr<Application> application = std::make_shared<Application>();
};

}  // namespace tessaro::derarevi
