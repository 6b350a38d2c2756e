// The audio front end of a simulated NAVOK reader: samples in, frames out, and back.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "sim/kit/audio_jack.h"
#include "tessaro/core/bytes.h"
#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::sim {

/// How a reader's answer sounds.
struct NavokSignal {
  /// Readers use 7350 and 4000, and 2000 in answer to the presence tones.
  double bitRate = 7350;
  int amplitude = 12000;
  bool isInverted = false;
  /// Silence before it. The host needs some to tell one frame from the next.
  platform::Duration gap = 10ms;
};

/// The frame as a Manchester-coded square wave at the jack's rate, between a preamble and a dummy byte.
Samples navokWave(ByteView frame, const NavokSignal& signal = {});

/// One thing that the host played.
struct NavokBurst {
  enum class Kind {
    frame,    ///< Played to its end, with a length and a CRC that fit one of the frames of `navok_wire`.
    damaged,  ///< Cut short, by the next frame or by silence, or of another format.
    tone,     ///< At least a tenth of a second with no bits in it.
  };

  Kind kind = Kind::frame;
  /// 3000 or 11025; 0 for a tone.
  int bitRate = 0;
  /// Every byte heard, from the preamble on.
  Bytes bytes;
  /// What lies between the start byte and the dummy byte.
  Bytes frame;
};

/// Finds the bursts in one unbroken stretch of the host's output.
std::vector<NavokBurst> navokDemodulate(std::span<const std::int16_t> samples);

/// A simulated reader owns one of these, as its last member, and keeps its state on `loop()`. Any thread may use it.
class NavokModem {
 public:
  /// Called on `loop()`, once the line has fallen silent, for each burst in order.
  using Listener = std::function<void(const NavokBurst&)>;

  /// Not yet plugged in. The jack must outlive the modem.
  explicit NavokModem(AudioJack& jack, Listener listener = {});
  NavokModem(const NavokModem&) = delete;
  NavokModem& operator=(const NavokModem&) = delete;
  ~NavokModem();

  void plug();
  void unplug();

  /// Answers with exactly these bytes, after whatever is still being sent. It need not be a sound frame.
  void send(ByteView frame, const NavokSignal& signal = {});

  /// The reader's own thread, for its timers.
  const platform::RunLoop& loop() const;
  /// Everything heard so far.
  std::vector<NavokBurst> heard() const;
  void forgetHeard();

 private:
  class Ear;

  AudioJack& jack_;
  std::unique_ptr<Ear> ear_;
};

}  // namespace tessaro::sim
