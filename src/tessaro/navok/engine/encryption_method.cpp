/*
 * Translates between a sixteen-bit word and the six settings of an EncryptionMethod. One table
 * gives the place of each setting in the word, and both directions walk it, so a change to a row
 * changes reading and writing together. The lowest four bits belong to no row: decoding ignores
 * them and encoding leaves them zero.
 */
#include "tessaro/navok/engine/encryption_method.h"

#include <algorithm>
#include <array>

namespace tessaro::navok {
namespace {

struct Field {
  GlobalEmvEnum EncryptionMethod::*member;
  int shift;
  int mask;
  GlobalEmvEnum first;
  int patterns;
};

constexpr std::array kFields{
    Field{&EncryptionMethod::algorithm, 13, 0b111, GlobalEmvEnum::firstEncryptionAlgorithm, 4},
    Field{&EncryptionMethod::mode, 12, 0b1, GlobalEmvEnum::firstEncryptionMode, 2},
    Field{&EncryptionMethod::padding, 10, 0b11, GlobalEmvEnum::paddingNone, 3},
    Field{&EncryptionMethod::keyManagement, 7, 0b111, GlobalEmvEnum::firstKeyManagement, 4},
    Field{&EncryptionMethod::trackFormat, 5, 0b11, GlobalEmvEnum::firstTrackFormat, 3},
    Field{&EncryptionMethod::trackEncoding, 4, 0b1, GlobalEmvEnum::trackEncodingAscii, 2},
};

}  // namespace

EncryptionMethod decodeEncryptionMethod(std::uint16_t bits) {
  EncryptionMethod method{};
  for (const Field& field : kFields) {
    // Algorithm bits 111 are 7, cut to 4, one past the four known patterns; encoding that value
    // gives 000.
    method.*field.member = field.first + std::min(bits >> field.shift & field.mask, field.patterns);
  }
  return method;
}

std::uint16_t encodeEncryptionMethod(const EncryptionMethod& method) {
  std::uint16_t bits = 0;
  for (const Field& field : kFields) {
    const int pattern = static_cast<int>(method.*field.member) - static_cast<int>(field.first);
    if (pattern >= 0 && pattern < field.patterns) bits |= pattern << field.shift;
  }
  return bits;
}

}  // namespace tessaro::navok
