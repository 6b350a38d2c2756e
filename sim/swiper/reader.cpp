/*
 * Plays a card reader on the audio jack: it recognises the host's commands by the pitch of tone
 * bursts and answers with packages coded as sound. `hear` collects a burst, `onBurst` acts on its
 * tone, and `sendSwipe` sends the oldest queued swipe once the reader is armed and the host is
 * playing. The mutex is taken by the methods called from outside; `isAwake`, `onBurst`,
 * `sendSwipe` and `transmit` rely on their caller holding it.
 */
#include "sim/swiper/reader.h"

#include <cmath>
#include <random>

#include "sim/kit/oracle.h"
#include "sim/kit/tones.h"
#include "tessaro/core/text.h"

namespace tessaro::sim {
namespace {

constexpr int kHalfBitsPerSecond = 4000;
constexpr int kPreambleBits = 64;

constexpr int kKsnTone = 500;
constexpr int kOffTone = 1000;
constexpr int kSwipeTone = 5000;
constexpr double kToneTolerance = 0.05;
constexpr platform::Duration kAnswerDelay = 150ms;

constexpr std::uint8_t kKsnFormat = 0x02;
constexpr std::uint8_t kLongFormat = 0x31;
constexpr std::uint8_t kAnonymousFormat = 0x45;
constexpr std::uint8_t kServiceCodeFormat = 0x52;
constexpr std::size_t kNameSize = 26;

Bytes withCrc(Bytes bytes) {
  std::uint8_t crc = 0;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) != 0 ? crc << 1 ^ 0x07 : crc << 1;
  }
  bytes.push_back(crc);
  return bytes;
}

}  // namespace

Bytes SwiperCard::package() const {
  ByteWriter bytes;
  bytes.u8(format);
  if (format != kAnonymousFormat) {
    // The length of the full number, then its first six and last four digits, two to a byte:
    // 1234567890123456 gives 10 12 34 56 34 56. With fewer than four digits `substr` throws.
    bytes.u8(number.size()).bytes(hex(number.substr(0, 6) + number.substr(number.size() - 4)));
    bytes.bytes(hex(expiry.substr(2) + expiry.substr(0, 2)));
    bytes.text(padRight(name, kNameSize, ' ').substr(0, kNameSize));
  }
  bytes.bytes(hex(ksn)).u8(track1Length).u8(track2Length).bytes(encryptedBlock());
  // The added digit fills the last byte: "201" becomes 20 10.
  if (format == kServiceCodeFormat) bytes.bytes(hex(serviceCode + "0"));
  return withCrc(bytes.take());
}

Bytes SwiperCard::encryptedBlock() const {
  Bytes block(format == kLongFormat || format == kAnonymousFormat ? 128 : 120);
  // The fixed seed gives the same bytes on each call, so a card's package is repeatable.
  std::mt19937 random(1);
  for (std::uint8_t& byte : block) byte = static_cast<std::uint8_t>(random());
  return block;
}

Samples swiperSignal(ByteView package, std::int16_t amplitude) {
  std::vector<bool> bits(kPreambleBits, false);
  // Ends the run of zeros and marks where the package begins.
  bits.push_back(true);
  for (const std::uint8_t byte : package) {
    for (int bit = 7; bit >= 0; --bit) bits.push_back((byte >> bit & 1) != 0);
  }

  Samples samples(bits.size() * 2 * AudioJack::kRate / kHalfBitsPerSecond);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Worked out from the sample's index, so rounding does not add up along the signal.
    const std::size_t halfBit = i * kHalfBitsPerSecond / AudioJack::kRate;
    // A 1 is high and then low, a 0 low and then high.
    const bool high = bits[halfBit / 2] == (halfBit % 2 == 0);
    samples[i] = high ? amplitude : static_cast<std::int16_t>(-amplitude);
  }
  return samples;
}

void SwiperReader::swipe(ByteView package) {
  const std::lock_guard lock(mutex_);
  swipes_.push_back(toBytes(package));
  sendSwipe();
}

void SwiperReader::setSilent(bool silent) {
  const std::lock_guard lock(mutex_);
  silent_ = silent;
}

bool SwiperReader::isArmed() const {
  const std::lock_guard lock(mutex_);
  return isAwake();
}

bool SwiperReader::isAwake() const { return armed_ && jack_.state().playing > 0; }

std::vector<int> SwiperReader::tones() const {
  const std::lock_guard lock(mutex_);
  return tones_;
}

void SwiperReader::hear(std::span<const platform::StereoFrame> frames) {
  const std::lock_guard lock(mutex_);
  for (const platform::StereoFrame frame : frames) {
    // The host's bursts have no silent frame, and the same signal on both channels.
    if (frame.left != 0 && frame.left == frame.right) {
      // `burst_` is a member because a burst may span several calls; it is measured when the first
      // frame that does not belong to it arrives.
      burst_.push_back(frame.left);
    } else if (!burst_.empty()) {
      const double frequency = measureTone(burst_).frequency;
      burst_.clear();
      for (const int tone : {kKsnTone, kOffTone, kSwipeTone}) {
        // 5 % allows 475 to 525, 950 to 1050 and 4750 to 5250 Hz. The ranges do not overlap, so a
        // burst counts as one tone at most.
        if (std::abs(frequency - tone) <= tone * kToneTolerance) onBurst(tone);
      }
    }
  }
}

void SwiperReader::onBurst(int frequency) {
  tones_.push_back(frequency);
  // Either of the other two tones disarms the reader.
  armed_ = frequency == kSwipeTone;
  if (frequency == kKsnTone) {
    const Bytes ksn = hex(kSwiperKsn);
    transmit(withCrc(ByteWriter{}.u8(kKsnFormat).u8(ksn.size()).bytes(ksn).take()));
  }
  sendSwipe();
}

void SwiperReader::sendSwipe() {
  if (!isAwake() || swipes_.empty()) return;
  // One swipe tone releases one swipe; the next waits for another tone.
  armed_ = false;
  transmit(swipes_.front());
  swipes_.pop_front();
}

void SwiperReader::transmit(ByteView package) {
  // While silent the package is dropped, though `sendSwipe` still uses up the swipe.
  if (!silent_) jack_.send(swiperSignal(package), AudioJack::kRate, kAnswerDelay);
}

}  // namespace tessaro::sim
