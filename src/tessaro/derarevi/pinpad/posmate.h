// The Thyron PosMate, whose protocol this library does not speak.
#pragma once

#include "tessaro/derarevi/pinpad/concrete_pin_pad.h"

namespace tessaro::derarevi {

/// Its check and its connection both end in `pinPadNotSupported`, without a session being opened.
class PosMate21x final : public ConcretePinPad {
 public:
  using ConcretePinPad::ConcretePinPad;

 private:
  Result<std::string> openPort() override { return failWith(LibraryError::pinPadNotSupported); }
};

}  // namespace tessaro::derarevi
