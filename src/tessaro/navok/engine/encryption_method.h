// The sixteen bits in which a reader says how it encrypted card data.
#pragma once

#include <cstdint>

#include "tessaro/navok/engine/global_emv_enum.h"

namespace tessaro::navok {

/// A pattern without a meaning reads as the last value of its field's range.
struct EncryptionMethod {
  GlobalEmvEnum algorithm;
  GlobalEmvEnum mode;
  GlobalEmvEnum padding;
  GlobalEmvEnum keyManagement;
  GlobalEmvEnum trackFormat;
  GlobalEmvEnum trackEncoding;

  bool operator==(const EncryptionMethod&) const = default;
};

EncryptionMethod decodeEncryptionMethod(std::uint16_t bits);
/// A value that has no pattern is written as zeros.
std::uint16_t encodeEncryptionMethod(const EncryptionMethod& method);

}  // namespace tessaro::navok
