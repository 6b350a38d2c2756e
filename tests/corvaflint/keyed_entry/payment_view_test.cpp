/*
 * Drives the keyed-entry payment view through simulated taps and keys, and checks the texts,
 * colours, focus, slides and cards that come out. Each test opens a view through the fixture, keys
 * into whichever field has the focus, and reads the result from the view or from the listener,
 * which counts invalid reports and collects cards. A completed field hands the focus on, so one
 * run of digits can fill several fields in turn. Slides take simulated time, so a check on their
 * end, such as a field's removal, comes after runFor().
 */
#include <gmock/gmock.h>

#include <algorithm>

#include "sim/corvaflint/gateway.h"
#include "tessaro/corvaflint/rest/session_manager.h"
#include "tests/corvaflint/keyed_entry/fixture.h"

namespace tessaro::corvaflint {
namespace {

using Gateway = sim::CorvaFlintGateway;
using testing::HasSubstr;
using testing::Not;

TEST_F(PaymentViewTest, AKeyedCardWithOneStepBackTokenisesAtTheGatewayAndNeverReachesTheLog) {
  Gateway gateway;
  gateway.install();
  // Logging has to be on before anything is keyed, or the checks at the end that the number is
  // absent would hold for an empty log.
  CFTSessionManager::setLogging(true);
  CFTSessionManager::sharedInstance().setApiToken(std::string(Gateway::kApiKey), std::string(Gateway::kAccountToken),
                                                  {});
  runFor(1s);
  open();

  tapView();
  ASSERT_EQ(focused(), view->cardNumberField.get());
  type("4242424242424242");
  // The sixteenth digit makes the number valid, which ends the initial state and moves the focus
  // without a further key.
  EXPECT_FALSE(view->isInitialState());
  EXPECT_EQ(focused(), view->cardExpiryField.get());
  type("1231");
  ASSERT_EQ(focused(), view->cardCVCField.get());
  // The delete key in the empty CVV field goes back and takes the expiry's last digit.
  backspace();
  EXPECT_EQ(focused(), view->cardExpiryField.get());
  EXPECT_EQ(shown(view->cardExpiryField), "12/3");
  // The 0 completes 12/30 and the focus moves on again, so the 123 lands in the CVV field.
  type("0");
  type("123");
  // A key that leaves the entry incomplete counts one invalid report: 16 for the number, 4 for the
  // expiry, 1 for the deletion, 1 for the new 0 and 2 for the first CVV digits, 24 in all. The
  // third CVV digit yields the card instead.
  EXPECT_EQ(listener->invalid, 16 + 4 + 1 + 1 + 2);
  ASSERT_EQ(listener->cards.size(), 1U);

  const auto card = listener->cards.back();
  EXPECT_EQ(std::tie(card->unencryptedKeyedCardNumber, card->expirationMonth, card->expirationYear,
                     card->unencryptedKeyedCardCVV),
            std::tuple("4242424242424242", "12", "30", "123"));
  std::optional<int> failure;
  bool tokenised = false;
  card->tokenizeCardWithSuccess([&] { tokenised = true; }, [&](const Error& error) { failure = error.code; });
  // Waiting for either callback lets a refusal end the wait at once, and the next check then shows
  // its code.
  ASSERT_TRUE(runUntil([&] { return tokenised || failure; }));
  EXPECT_EQ(failure, std::nullopt);
  EXPECT_EQ(card->cardToken, "card_1");
  const Value sent = gateway.bodies("tokenize").at(0)["card"];
  EXPECT_EQ(sent["number"], "4242424242424242");
  EXPECT_EQ(sent["exp_month"], "12");
  EXPECT_EQ(sent["exp_year"], "30");
  EXPECT_EQ(sent["cvv"], "123");

  // This line must be present first; it proves that the log was captured, which gives the three
  // absences below their meaning.
  EXPECT_THAT(console.text(), HasSubstr(" call to keyedCardResponse"));
  EXPECT_THAT(console.text(), Not(HasSubstr("4242424242424242")));
  // The field shows the number in groups, so the grouped form is looked for as well as the plain
  // digits.
  EXPECT_THAT(console.text(), Not(HasSubstr("4242 4242")));
  EXPECT_THAT(console.text(), Not(HasSubstr(Gateway::kApiKey)));
}

// One run of keys and the state of the view after the last of them. The picture is the value of
// currentCardTypeView: 1 to 4 go with the Visa, Mastercard, Amex and Discover numbers below, and 5
// is the generic picture, which the JCB and Diners numbers keep.
struct NumberCase {
  std::string keys;
  std::string shown;
  bool isAlert;
  bool isInitialState;
  int picture;
};

TEST_F(PaymentViewTest, TheNumberIsGroupedColouredAndRefusedAsItIsTyped) {
  // One digit does not settle the brand: 4 keeps picture 5, 42 gives 1. A filled group gets its
  // trailing space at once unless it is the last, and other characters are dropped, so 42-42 42x4
  // leaves the seven digits 4242 424. 4242424242424241 is long enough but fails the Luhn check, so
  // it turns to the alert colour and the view stays in its initial state; a seventeenth digit is
  // refused.
  const NumberCase cases[] = {
      {"4", "4", false, true, 5},
      {"42", "42", false, true, 1},
      {"4242", "4242 ", false, true, 1},
      {"42-42 42x4", "4242 424", false, true, 1},
      {"424242424242", "4242 4242 4242 ", false, true, 1},
      {"4242424242424241", "4242 4242 4242 4241", true, true, 1},
      {"42424242424242417", "4242 4242 4242 4241", true, true, 1},
      {"5105105105105100", "5105 1051 0510 5100", false, false, 2},
      {"378282246310005", "3782 822463 10005", false, false, 3},
      {"6011111111111117", "6011 1111 1111 1117", false, false, 4},
      {"3530111333300000", "3530 1113 3330 0000", false, false, 5},
      {"30569309025904", "3056 9309 0259 04", false, false, 5},
  };
  for (const auto& [keys, text, isAlert, isInitialState, picture] : cases) {
    SCOPED_TRACE(keys);
    open();
    tapView();
    type(keys);
    EXPECT_EQ(shown(view->cardNumberField), text);
    EXPECT_EQ(view->cardNumberField->textColor, isAlert ? kAlert : platform::kBlack);
    EXPECT_EQ(view->isInitialState(), isInitialState);
    EXPECT_EQ(view->placeholderView->currentCardTypeView, picture);
    view->removeFromSuperview();
  }
}

TEST_F(PaymentViewTest, TheApplicationsFontAndColoursApplyToEveryField) {
  // The argument adds the ZIP field, so the loop below covers all four fields.
  open(true);
  const Color blue{0, 0, 1};
  const Color orange{1, 0.5, 0};
  view->useFont({"Verdana-Bold", 14});
  view->useFontColor(blue);
  view->useFontAlertColor(orange);
  view->useBorderColor(Color{0, 1, 0});
  view->useKeyboardAppearance(platform::KeyboardAppearance::dark);
  for (const auto& field : {view->cardNumberField, view->cardExpiryField, view->cardCVCField, view->cardZipField}) {
    EXPECT_EQ(field->font, (platform::Font{"Verdana-Bold", 14}));
    EXPECT_EQ(field->textColor, blue);
    EXPECT_EQ(field->keyboardAppearance, platform::KeyboardAppearance::dark);
  }
  EXPECT_EQ(view->borderColor, (Color{0, 1, 0}));
  // Passing no colour brings back the black border.
  view->useBorderColor(std::nullopt);
  EXPECT_EQ(view->borderColor, platform::kBlack);

  tapView();
  type("4242424242424241");
  EXPECT_EQ(view->cardNumberField->textColor, orange);
  // With the wrong last digit gone the number can still become valid, so the application's own
  // colour returns, not the default black.
  backspace();
  EXPECT_EQ(view->cardNumberField->textColor, blue);
}

TEST_F(PaymentViewTest, TheExpiryGetsItsSlashAndRefusesWhatCannotBecomeAFutureDate) {
  // The simulated clock stands in March 2026.
  const std::pair<std::string, std::string> cases[] = {
      {"1", "1"},       {"12", "12/"},     {"5", "05/"},     {"13", "1"},       {"00", "00/"},       {"122", "12/2"},
      {"1225", "12/2"}, {"1226", "12/26"}, {"0226", "02/2"}, {"0326", "03/26"}, {"12/301", "12/30"},
  };
  for (const auto& [keys, text] : cases) {
    SCOPED_TRACE(keys);
    open();
    tapView();
    type("4242424242424242");
    type(keys);
    EXPECT_EQ(shown(view->cardExpiryField), text);
    view->removeFromSuperview();
  }
}

TEST_F(PaymentViewTest, TheCvvCompletesTheEntryByBrand) {
  open();
  keyNumberAndExpiry("378282246310005");
  type("123");
  // Three digits would complete a Visa entry, but Amex needs four.
  EXPECT_TRUE(listener->cards.empty());
  type("4");
  ASSERT_EQ(listener->cards.size(), 1U);
  EXPECT_EQ(listener->cards[0]->unencryptedKeyedCardCVV, "1234");
  EXPECT_EQ(listener->cards[0]->unencryptedKeyedCardZip, std::nullopt);
  // A refused digit changes nothing and must not yield the same card a second time.
  type("5");
  EXPECT_EQ(shown(view->cardCVCField), "1234");
  EXPECT_EQ(listener->cards.size(), 1U);
  // A deletion that leaves the entry invalid says so.
  const int invalid = listener->invalid;
  backspace();
  EXPECT_EQ(listener->invalid, invalid + 1);
}

TEST_F(PaymentViewTest, WithAZipFieldTheCardComesFromTheFifthCharacterToTheTenth) {
  open(true);
  keyNumberAndExpiry();
  type("123");
  EXPECT_EQ(focused(), view->cardZipField.get());
  EXPECT_TRUE(listener->cards.empty());
  type("K1A ");
  EXPECT_TRUE(listener->cards.empty());
  type("0");
  EXPECT_EQ(listener->cards.size(), 1U);
  // From the fifth character on, each accepted one yields a card anew: the 0 gave the first, B and
  // 1 give two more.
  type("B1");
  ASSERT_EQ(listener->cards.size(), 3U);
  EXPECT_EQ(listener->cards[2]->unencryptedKeyedCardZip, "K1A 0B1");
  // Seven characters stand, so a, b and c fill the ten and bring the cards from 3 to 6, while d is
  // refused.
  type("abcd");
  EXPECT_EQ(shown(view->cardZipField), "K1A 0B1abc");
  EXPECT_EQ(listener->cards.size(), 6U);

  // The ZIP keyboard switches between digits and letters.
  auto& zip = *view->cardZipField;
  ASSERT_EQ(zip.toolbar.size(), 1U);
  EXPECT_EQ(zip.toolbar[0].title, "abc...");
  zip.toolbar[0].action();
  EXPECT_EQ(zip.keyboardType, platform::KeyboardType::standard);
  EXPECT_EQ(zip.toolbar[0].title, "123...");
  zip.toolbar[0].action();
  EXPECT_EQ(zip.keyboardType, platform::KeyboardType::numberPad);
  EXPECT_EQ(zip.inputViewsReloads(), 2U);

  // Back through an emptied ZIP to the CVV.
  backspace(11);
  EXPECT_EQ(focused(), view->cardCVCField.get());
  EXPECT_EQ(shown(view->cardCVCField), "12");
}

TEST_F(PaymentViewTest, TheDeleteKeyInAnEmptyExpirySlidesBackToTheNumber) {
  open();
  keyNumberAndExpiry();
  // The first goes back from the empty CVV and takes the 0; then "12/3", "12", "1" and "".
  backspace(4);
  EXPECT_EQ(shown(view->cardExpiryField), "");
  EXPECT_FALSE(view->isInitialState());
  // An empty expiry alone does not leave the entry state; only this further deletion does, and it
  // also takes the number's last digit.
  backspace();
  EXPECT_TRUE(view->isInitialState());
  EXPECT_EQ(focused(), view->cardNumberField.get());
  EXPECT_EQ(shown(view->cardNumberField), "4242 4242 4242 424");
  runFor(1s);
  // The expiry leaves its superview only when the slide has ended, hence the second of waiting.
  EXPECT_EQ(view->cardExpiryField->superview(), nullptr);
  EXPECT_EQ(view->cardNumberField->frame().x, 20);

  // Completing the number again brings the fields back where they were.
  type("2");
  EXPECT_EQ(focused(), view->cardExpiryField.get());
  EXPECT_EQ(view->cardExpiryField->superview(), view->innerView.get());
  EXPECT_EQ(view->cardExpiryField->frame().x, 84);
  EXPECT_EQ(view->cardCVCField->frame().x, 177);
}

TEST_F(PaymentViewTest, FocusingTheNumberAgainSlidesBackAndKeepsWhatWasKeyed) {
  open(true);
  keyNumberAndExpiry();
  runFor(1s);
  ASSERT_TRUE(view->cardNumberField->becomeFirstResponder());
  EXPECT_TRUE(view->isInitialState());
  runFor(1s);
  EXPECT_EQ(view->cardNumberField->frame().x, 20);
  // In the view without a ZIP field the expiry and CVV show at 84 and 177, so 284 and 377 lie 200
  // further right.
  EXPECT_EQ(view->cardExpiryField->frame().x, 284);
  EXPECT_EQ(view->cardCVCField->frame().x, 377);
  EXPECT_EQ(view->cardZipField->frame().x, 377);
  for (const auto& field : {view->cardExpiryField, view->cardCVCField, view->cardZipField}) {
    EXPECT_EQ(field->superview(), nullptr);
  }
  // Sliding back by focus deletes nothing, unlike the way back through the delete key.
  EXPECT_EQ(shown(view->cardNumberField), "4242 4242 4242 4242");
  EXPECT_EQ(shown(view->cardExpiryField), "12/30");
  EXPECT_EQ(view->placeholderView->currentCardTypeView, 1);
}

TEST_F(PaymentViewTest, FieldsThatSlideAwayStayWhenTheNumberIsCompletedAgainAtOnce) {
  open();
  keyNumberAndExpiry();
  // Four deletions empty the expiry and the fifth starts the slide back, whose end would take the
  // fields out of the inner view. Completing the number in mid-slide must cancel that removal, or
  // the fields would vanish from a view that is no longer in its initial state.
  backspace(5);
  type("2");  // before the slide back has ended
  runFor(1s);
  EXPECT_FALSE(view->isInitialState());
  EXPECT_EQ(view->cardExpiryField->superview(), view->innerView.get());
  EXPECT_EQ(view->cardCVCField->superview(), view->innerView.get());
}

TEST_F(PaymentViewTest, ClearingReturnsToAnEmptyNumberWithTheGenericPicture) {
  open(true);
  keyNumberAndExpiry();
  type("123");
  view->clearInput();
  EXPECT_TRUE(view->isInitialState());
  for (const auto& field : {view->cardNumberField, view->cardExpiryField, view->cardCVCField, view->cardZipField}) {
    // An emptied field is judged by its raw text here, which is kEmptyMark, and not by what it
    // shows.
    EXPECT_EQ(field->text(), CFTPaymentField::kEmptyMark);
  }
  EXPECT_EQ(view->placeholderView->currentCardTypeView, 5);
  EXPECT_EQ(focused(), view->cardNumberField.get());
  runFor(1s);
  // The old picture has faded out and gone.
  EXPECT_EQ(
      std::ranges::count_if(view->subviews(), [](const auto& sub) { return dynamic_cast<CFTSuperCard*>(sub.get()); }),
      1);
}

TEST_F(PaymentViewTest, ATapFocusesTheFirstInvalidFieldOrElseTheCvv) {
  open();
  tapView();
  EXPECT_EQ(focused(), view->cardNumberField.get());
  type("4242424242424242");
  // A tap on the fields while they slide still reaches the view.
  view->resignAll();
  tapView();
  EXPECT_EQ(focused(), view->cardExpiryField.get());
  type("12");
  runFor(1s);
  view->resignAll();
  EXPECT_EQ(focused(), nullptr);
  EXPECT_FALSE(view->isFirstResponder());
  tapView();
  EXPECT_EQ(focused(), view->cardExpiryField.get());
  // The expiry still holds 12/, so 30 completes it and 123 goes on into the CVV.
  type("30123");
  EXPECT_TRUE(view->isValid());
  EXPECT_EQ(view->firstInvalidField(), nullptr);
  view->resignAll();
  tapView();
  EXPECT_EQ(focused(), view->cardCVCField.get());
  EXPECT_TRUE(view->isFirstResponder());
  EXPECT_TRUE(view->resignFirstResponder());
  // Becoming first responder picks its field as a tap does: with nothing invalid, the CVV.
  EXPECT_TRUE(view->becomeFirstResponder());
  EXPECT_EQ(view->firstResponderField(), view->cardCVCField.get());
}

}  // namespace
}  // namespace tessaro::corvaflint
