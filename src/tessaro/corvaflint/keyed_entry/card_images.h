// Small drawn pictures of the card brands, shown beside a keyed card number.
#pragma once

#include <memory>

#include "tessaro/corvaflint/rest/card_components.h"
#include "tessaro/platform/views/view.h"

namespace tessaro::corvaflint {

/// Each picture fills 32 by 20 units from the view's origin, whatever its frame; a larger frame is not scaled.
class CFTSuperCard : public platform::View {
 public:
  static constexpr platform::Size kPictureSize{32, 20};

  explicit CFTSuperCard(const platform::Rect& frame) : View(frame) {}

  /// Tells the pictures apart: 0 for this class, then Visa 1, MasterCard 2, American Express 3, Discover 4 and
  /// generic 5. These are not card types.
  int currentCardTypeView = 0;
};

class CFTVisaCard final : public CFTSuperCard {
 public:
  explicit CFTVisaCard(const platform::Rect& frame) : CFTSuperCard(frame) { currentCardTypeView = 1; }

 protected:
  void draw(platform::Canvas& canvas, const platform::Rect& bounds) override;
};

class CFTMasterCard final : public CFTSuperCard {
 public:
  explicit CFTMasterCard(const platform::Rect& frame) : CFTSuperCard(frame) { currentCardTypeView = 2; }

 protected:
  void draw(platform::Canvas& canvas, const platform::Rect& bounds) override;
};

class CFTAmexCard final : public CFTSuperCard {
 public:
  explicit CFTAmexCard(const platform::Rect& frame) : CFTSuperCard(frame) { currentCardTypeView = 3; }

 protected:
  void draw(platform::Canvas& canvas, const platform::Rect& bounds) override;
};

class CFTDiscoverCard final : public CFTSuperCard {
 public:
  explicit CFTDiscoverCard(const platform::Rect& frame) : CFTSuperCard(frame) { currentCardTypeView = 4; }

 protected:
  void draw(platform::Canvas& canvas, const platform::Rect& bounds) override;
};

/// For every brand without a picture of its own.
class CFTGenericCard final : public CFTSuperCard {
 public:
  explicit CFTGenericCard(const platform::Rect& frame) : CFTSuperCard(frame) { currentCardTypeView = 5; }

 protected:
  void draw(platform::Canvas& canvas, const platform::Rect& bounds) override;
};

/// The picture for a card type: JCB, Diners Club and unknown numbers get the generic one.
std::shared_ptr<CFTSuperCard> cardImageForType(CFTCardType type, const platform::Rect& frame);

}  // namespace tessaro::corvaflint
