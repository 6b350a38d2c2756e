// PPP packets as a byte stream and back: the HDLC-like framing of RFC 1662.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tessaro/core/bytes.h"

namespace tessaro::ikor::ppp {

enum class Protocol : std::uint16_t { ip = 0x0021, ipcp = 0x8021, lcp = 0xC021, pap = 0xC023 };

inline constexpr std::size_t kDefaultMru = 1500;
/// As the first word of a character map.
inline constexpr std::uint32_t kEveryControlCharacter = 0xFFFFFFFF;

/// One bit for each byte value.
using CharacterMap = std::array<std::uint32_t, 8>;

struct Packet {
  Protocol protocol;
  ByteView information;
};

class Framer {
 public:
  Framer();

  void setControlCharacters(std::uint32_t map);
  /// Replaces the whole map. False, with no change, for one that escapes both a byte and its escaped form.
  bool ppp_set_xaccm(CharacterMap map);

  /// Valid until the next call.
  ByteView frame(const Packet& packet, bool withOpeningFlag);

  bool compressesProtocol = false;
  /// It holds for every protocol, LCP included: terminals accept that.
  bool omitsAddressAndControl = false;

 private:
  void set_bits_in_map(std::size_t word, std::uint32_t bits);
  std::uint8_t* stuff(ByteView bytes, std::uint8_t* out) const;

  std::array<bool, 256> isEscaped_{};
  Bytes buffer_;
};

/// Accepts compressed and uncompressed headers, whatever was negotiated. Damaged frames vanish.
class Deframer {
 public:
  /// Takes bytes from the front of `input` up to the end of the next sound frame. The packet is valid until the next
  /// call. With nothing, all of the input has been taken.
  std::optional<Packet> next(ByteView& input);

  std::size_t mru = kDefaultMru;
  /// Control characters that the line may have inserted.
  std::uint32_t ignoredControlCharacters = 0;

 private:
  /// Address, control, protocol and check sequence.
  static constexpr std::size_t kOverhead = 6;

  std::optional<Packet> finishFrame();

  std::array<std::uint8_t, kDefaultMru + kOverhead> buffer_{};
  std::size_t size_ = 0;
  std::uint8_t escape_ = 0;
  /// Whatever precedes the first flag is no frame.
  bool isTossing_ = true;
};

}  // namespace tessaro::ikor::ppp
