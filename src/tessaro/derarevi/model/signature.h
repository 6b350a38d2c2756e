// A cardholder's signature, as it is sent to the gateway.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/core/error.h"

namespace tessaro::derarevi {

enum class SignatureFormat : std::int32_t { none = 0, numberPerPixel = 1 };

class Signature {
 public:
  /// Row by row from the top left; 1 is ink and 0 is background.
  using Pixels = std::vector<std::int32_t>;

  /// Checks the pixels, crops the blank margins and, if that changed both sides, scales down to 150 pixels.
  [[nodiscard]] static Result<Signature> initWithDetailsArray(Pixels pixels, std::int32_t width, std::int32_t height,
                                                              SignatureFormat format);

  const Pixels& getData() const { return pixels_; }
  std::int32_t getWidth() const { return width_; }
  std::int32_t getHeight() const { return height_; }
  SignatureFormat getFormat() const { return SignatureFormat::numberPerPixel; }
  /// Black on white, as Base64 text.
  std::string getPNG() const;

 private:
  Signature(Pixels pixels, std::int32_t width, std::int32_t height);

  std::int32_t at(std::int32_t x, std::int32_t y) const;
  bool isBigEnough() const;
  bool isBlank() const;
  Signature cropped() const;
  Signature scaledTo(std::int32_t width, std::int32_t height) const;
  Result<Signature> scaledDown() const;

  Pixels pixels_;
  std::int32_t width_;
  std::int32_t height_;
};

}  // namespace tessaro::derarevi
