#include "tessaro/corvaflint/keyed_entry/payment_view.h"

using namespace tessaro;
using namespace tessaro::corvaflint;

// Lets a person key in a card, and tokenises it when they press Pay. The session has its credentials already.
class KeyedCard : public CFTPaymentViewDelegate, public std::enable_shared_from_this<KeyedCard> {
 public:
  void show(platform::View& screen) {
    view_ = CFTPaymentView::initWithFrame({15, 120, 0, 0}, /*enableZip=*/true);
    view_->delegate = weak_from_this();
    screen.addSubview(view_);
    view_->becomeFirstResponder();
  }

  void keyedCardResponse(const std::shared_ptr<CFTCard>& card) override { card_ = card; }
  void invalidKeyedResponse() override { card_.reset(); }

  void pay() {
    if (!card_) return;
    card_->tokenizeCardWithSuccess([self = shared_from_this(), card = card_] { self->token = card->cardToken; },
                                   [self = shared_from_this()](const Error& error) { self->failure = error; });
    view_->clearInput();
  }

  std::optional<std::string> token;
  std::optional<Error> failure;

 private:
  std::shared_ptr<CFTPaymentView> view_;
  std::shared_ptr<CFTCard> card_;
};
