// A simulated audio-jack swiper: it tells the host's tones apart and answers in Manchester-coded samples.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sim/kit/audio_jack.h"
#include "tessaro/core/bytes.h"

namespace tessaro::sim {

inline constexpr std::string_view kSwiperKsn = "FFFF9876543210E00001";

/// What the swiper makes of a card.
struct SwiperCard {
  /// The whole package, with its CRC.
  Bytes package() const;
  /// Stands in for the encrypted tracks: always the same random-looking bytes, as many as the format holds.
  Bytes encryptedBlock() const;

  std::uint8_t format = 0x38;
  std::string number = "4111111111111111";
  std::string expiry = "2912";  ///< Year, then month.
  std::string name = "DOE/JOHN";
  std::string ksn{kSwiperKsn};
  std::uint8_t track1Length = 63;
  std::uint8_t track2Length = 37;
  std::string serviceCode = "201";
};

/// One package as the swiper sends it, at the jack's rate.
Samples swiperSignal(ByteView package, std::int16_t amplitude = 16000);

/// Plug it in with `jack.plug(reader)`. Any thread may use it. A burst of 500 Hz makes it send its key serial number;
/// one of 5000 Hz arms it for one swipe, until the host plays 1000 Hz or closes its output.
class SwiperReader final : public JackPeer {
 public:
  explicit SwiperReader(AudioJack& jack) : jack_(jack) {}
  ~SwiperReader() override { jack_.detach(*this); }

  /// Sends any bytes as the swipe: now if it is armed, or else when it next is.
  void swipe(ByteView package);
  void swipe(const SwiperCard& card = {}) { swipe(card.package()); }
  void setSilent(bool silent);

  bool isArmed() const;
  /// The frequencies of the bursts that it has recognised.
  std::vector<int> tones() const;

  void hear(std::span<const platform::StereoFrame> frames) override;

 private:
  bool isAwake() const;
  void onBurst(int frequency);
  void sendSwipe();
  void transmit(ByteView package);

  AudioJack& jack_;
  mutable std::mutex mutex_;
  Samples burst_;
  std::vector<int> tones_;
  std::deque<Bytes> swipes_;
  bool armed_ = false;
  bool silent_ = false;
};

}  // namespace tessaro::sim
