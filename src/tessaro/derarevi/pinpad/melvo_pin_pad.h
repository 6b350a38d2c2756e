// The Melvo PIN pad: contact chip sales and refunds, card details and the display.
#pragma once

#include "tessaro/derarevi/pinpad/concrete_pin_pad.h"

namespace tessaro::derarevi {

class MelvoPinPad final : public ConcretePinPad {
 public:
  using ConcretePinPad::ConcretePinPad;

 private:
  Result<> identify(const std::string& modelNumber) override;
  Result<> show(std::string_view text) override;
  std::unique_ptr<ChipReader> makeChipReader(PinPadHost& host) override;
};

}  // namespace tessaro::derarevi
