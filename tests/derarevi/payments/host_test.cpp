// What the library asks of the host: the accessory picker, the radio's state and the message composers.
#include "tessaro/platform/io/accessory.h"
#include "tests/derarevi/payments/fixture.h"

namespace tessaro::derarevi {

namespace {

using platform::ComposerResult;
using testing::HasSubstr;
using testing::StartsWith;
using HostTest = PaymentsTest;

// Finishes inside show(), with the outcome that the test chose beforehand, and keeps the filter so
// that the test can try names on it.
class Picker : public platform::AccessoryPicker {
 public:
  void show(NameFilter shown, Completion completion) override {
    filter = std::move(shown);
    completion(outcome);
  }

  NameFilter filter;
  // Starts as a success, which is why the first pairing reports "paired true" without any setting.
  Result<> outcome;
};

TEST_F(HostTest, PickerOffersOnlyPinPadsAndReportsItsOutcome) {
  initialise();
  try {
    mobile()->pairWithPinPad(application);
    // Reached only if the call above does not throw, so a missing exception fails the test too.
    ADD_FAILURE() << "paired without a picker";
  } catch (const Exception& missing) {
    EXPECT_EQ(missing.name, "NSMethodNotAvailabeException");
  }

  const auto picker = std::make_shared<Picker>();
  platform::AccessoryManager::sharedInstance().setPicker(picker);
  mobile()->pairWithPinPad(application);
  EXPECT_EQ(next(), "paired true");
  // The filter is called long after show() has returned, so it must not refer to anything that
  // lived only during that call.
  for (const auto* name : {"Melvo 042", "WorldPay-A9", "PayCell_MPT1", "Thyron-MPT2", "PosMate21x", "DBP0123"})
    EXPECT_TRUE(picker->filter(name)) << name;
  for (const auto* name : {"", "melvo", "BluePad 50", "Printer"}) EXPECT_FALSE(picker->filter(name)) << name;

  // The 2 comes back at the end of the line: "paired false" is the flag and the number is the code
  // of this error.
  picker->outcome = fail(Error{"EABluetoothAccessoryPickerErrorDomain", 2});
  mobile()->pairWithPinPad(application);
  EXPECT_EQ(next(), "paired false 2");

  selectPad("Melvo 042");
  EXPECT_TRUE(mobile()->isPinPadPairedAndConnected());
  // Only the plug changes between the two checks while the saved name stays, so the answer follows
  // the accessory and not the setting alone.
  shop.reader.unplug();
  EXPECT_FALSE(mobile()->isPinPadPairedAndConnected());
  EXPECT_EQ(mobile()->pairedAndConnectedPinPads(), Texts{});
}

TEST_F(HostTest, RadioStatesAreReportedUntilTheyAreKnown) {
  initialise();
  platform::setBluetoothState(platform::BluetoothState::unknown);
  mobile()->registerForBluetoothStateUpdates(application);
  using State = platform::BluetoothState;
  for (const auto state : {State::resetting, State::poweredOff, State::unauthorized, State::unknown, State::unsupported,
                           State::poweredOn}) {
    platform::setBluetoothState(state);
  }
  // Six states give four lines. A fifth would stay unread and fail the fixture's destructor, which
  // is how the silence about the others is checked.
  for (const auto* line : {"bluetooth 2", "bluetooth 1", "bluetooth 0", "bluetooth 3"}) EXPECT_EQ(next(), line);

  // A second registration takes the place of the first.
  const auto other = std::make_shared<Application>();
  mobile()->registerForBluetoothStateUpdates(other);
  platform::setBluetoothState(State::poweredOff);
  // The newcomer first gets the state that already holds, 3 for poweredOn, and then the change to
  // poweredOff as 2.
  EXPECT_TRUE(runUntil([&] { return other->lines.get().size() == 2; }));
  EXPECT_EQ(other->lines.get(), (std::deque<std::string>{"bluetooth 3", "bluetooth 2"}));
  // Gives a stray line for the first application time to arrive, where the destructor would find
  // it.
  settle();
}

TEST_F(HostTest, OnlyRecentFixesAreKeptAndOnlyOnceTrackingIsOn) {
  initialise();
  // The age is counted back from the present, so a negative one makes a fix from the future.
  const auto fix = [](std::chrono::seconds age) {
    platform::setLocation({.latitude = 51.5, .time = platform::wallTime() - age});
    settle();
  };
  mobile()->startUpdatingLocation();
  // Updating was started, but tracking is not yet initialised, so even a fix of this very moment
  // is not kept.
  fix(0s);
  EXPECT_FALSE(mobile()->isTransactionTrackingEnabled());
  EXPECT_EQ(mobile()->getLatestLocation(), std::nullopt);

  mobile()->initialiseLocationManager();
  EXPECT_TRUE(mobile()->isTransactionTrackingEnabled());
  fix(301s);
  mobile()->startUpdatingLocation();
  EXPECT_EQ(mobile()->getLatestLocation(), std::nullopt);
  // The limit holds in both directions: 301 seconds ahead is refused just as 301 seconds behind
  // was, while 299 seconds behind is accepted below.
  fix(-301s);
  EXPECT_EQ(mobile()->getLatestLocation(), std::nullopt);
  fix(299s);
  ASSERT_TRUE(mobile()->getLatestLocation());
  // Equal to the second only because the test's clock does not move between the fix and this
  // check.
  EXPECT_EQ(mobile()->getLatestLocation()->time, platform::wallTime() - 299s);

  mobile()->stopUpdatingLocation();
  // This fix would be recent enough, but updating has stopped. The last kept one stays available
  // and is not cleared.
  fix(0s);
  EXPECT_EQ(mobile()->getLatestLocation()->time, platform::wallTime() - 299s);
}

// Answers at once with the preset result and keeps each draft, so a test can check both what was
// offered to the user and what was reported back.
class Messages : public platform::MessageComposer {
 public:
  bool canSendText() const override { return true; }
  void present(Draft draft, platform::HostView, std::function<void(ComposerResult)> finished) override {
    drafts.push_back(std::move(draft));
    finished(answer);
  }

  ComposerResult answer = ComposerResult::sent;
  std::vector<Draft> drafts;
};

class Mail : public platform::MailComposer {
 public:
  bool canSendMail() const override { return true; }
  void present(Draft draft, platform::HostView, std::function<void(Result<ComposerResult>)> finished) override {
    drafts.push_back(std::move(draft));
    finished(answer);
  }

  // Unlike the text composer, this one can also finish with an error, so the answer is a Result.
  Result<ComposerResult> answer = ComposerResult::sent;
  std::vector<Draft> drafts;
};

TEST_F(HostTest, ReceiptGoesThroughTheDevicesComposersAndTheirOutcomeIsReported) {
  open();
  ASSERT_EQ(sell(), "card approved");
  const TextManager english;
  const SmsRoute phone{"+447700900123", "Shop", application};
  const EmailRoute mailbox{"a@example.com", "b@example.com", "Shop", application};
  EXPECT_FALSE(mobile()->canSendSms());
  EXPECT_FALSE(mobile()->canSendEmail());
  // Without composers both requests are refused at once, each with its own code, and no callback
  // follows.
  EXPECT_EQ(code(mobile()->sendSmsLastTransactionReceipt(phone, english, false)), 130001);
  EXPECT_EQ(code(mobile()->sendEmailLastTransactionReceipt(mailbox, english, false)), 130003);

  // Compared again after the receipts: an unchanged count shows that none of them went by way of
  // the TMS.
  const std::size_t sentByTms = shop.tms.received().size();
  const auto messages = std::make_shared<Messages>();
  const auto mail = std::make_shared<Mail>();
  platform::sharingDialogues().set({.messages = messages, .mail = mail});
  EXPECT_TRUE(mobile()->canSendSms());
  EXPECT_TRUE(mobile()->canSendEmail());
  const std::pair<ComposerResult, const char*> texts[]{{ComposerResult::sent, "sms true"},
                                                       {ComposerResult::cancelled, "sms false"},
                                                       {ComposerResult::failed, "sms false"}};
  // Only sent counts as success; cancelled and failed give the same line.
  for (const auto& [answer, line] : texts) {
    messages->answer = answer;
    EXPECT_EQ(after(mobile()->sendSmsLastTransactionReceipt(phone, english, false)), line);
  }
  messages->answer = ComposerResult::saved;
  // Accepted, but no line is expected for it. One would be read by the after() for the e-mail
  // below and fail there.
  EXPECT_EQ(code(mobile()->sendSmsReceiptString("See you", phone, {})), 0);
  settle();
  // Three receipts from the loop and the free text, in the order of sending.
  ASSERT_EQ(messages->drafts.size(), 4);
  EXPECT_EQ(messages->drafts[0].recipients, Texts{"+447700900123"});
  EXPECT_THAT(messages->drafts[0].body, StartsWith("Receipt from Corner Shop"));
  EXPECT_THAT(messages->drafts[0].body, HasSubstr("Total: USD 12.34\n"));
  EXPECT_EQ(messages->drafts[3].body, "See you");

  EXPECT_EQ(after(mobile()->sendEmailLastTransactionReceipt(mailbox, english, true)), "email true");
  ASSERT_EQ(mail->drafts.size(), 1);
  EXPECT_EQ(mail->drafts[0].recipients, Texts{"a@example.com"});
  EXPECT_THAT(mail->drafts[0].subject, StartsWith("Receipt from Corner Shop"));
  EXPECT_THAT(mail->drafts[0].body, HasSubstr("Total: USD 12.34\n"));
  mail->answer = fail(Error{"MFMailComposeErrorDomain", 1});
  // The error's code does not show, because the e-mail callback carries only a flag.
  EXPECT_EQ(after(mobile()->sendEmailLastTransactionReceipt(mailbox, english, true)), "email false");
  EXPECT_EQ(shop.tms.received().size(), sentByTms);

  // A tablet sends no text message itself.
  platform::setDeviceInfo({.isTablet = true});
  EXPECT_FALSE(mobile()->canSendSms());
  EXPECT_TRUE(mobile()->canSendEmail());
}

}  // namespace

}  // namespace tessaro::derarevi
