#include "sim/navok/modem.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "sim/navok/wire.h"
#include "tessaro/core/guarded.h"

namespace tessaro::sim {
namespace {

using SampleView = std::span<const std::int16_t>;

constexpr int kSlowRate = 3000;
constexpr int kFastRate = 11025;
constexpr std::size_t kFastBitLength = AudioJack::kRate / kFastRate;
constexpr std::size_t kPreambleLength = 16;
constexpr std::uint8_t kStartByte = 0x01;
constexpr std::size_t kShortestTone = AudioJack::kRate / 10;
/// Neither code has two silent samples in a row, and a pair of tones has one between them.
constexpr std::size_t kSilence = 4;

int sign(std::int16_t sample) { return (sample > 0) - (sample < 0); }

/// Reads bytes at one bit rate from the start of some samples, up to the first thing that breaks the code.
class Receiver {
 public:
  Receiver(SampleView samples, int bitRate) : samples_(samples), bitRate_(bitRate) {}

  std::optional<std::uint8_t> nextByte() {
    unsigned byte = 0;
    for (int i = 0; i < 8; ++i) {
      const auto bit = bitRate_ == kFastRate ? nextFastBit() : nextSlowBit();
      if (!bit) return std::nullopt;
      byte = byte << 1 | static_cast<unsigned>(*bit);
      ++bitCount_;
    }
    return byte;
  }

  bool readsPreamble() {
    for (std::size_t i = 0; i < kPreambleLength; ++i) {
      if (nextByte() != 0) return false;
    }
    return nextByte() == kStartByte;
  }

  std::size_t position() const { return startOf(bitCount_); }

 private:
  std::size_t startOf(std::size_t bit) const { return bit * AudioJack::kRate / bitRate_; }

  /// 0 unless the two samples on either side agree, which tells half a slow bit from a tone.
  int steadyLevel(std::size_t middle) const {
    constexpr std::size_t kReach = 2;
    if (middle + kReach >= samples_.size()) return 0;
    const int level = sign(samples_[middle]);
    const auto around = samples_.subspan(middle - kReach, 2 * kReach + 1);
    return std::ranges::all_of(around, [level](std::int16_t sample) { return sign(sample) == level; }) ? level : 0;
  }

  /// Manchester code: a 1 is low and then high.
  std::optional<bool> nextSlowBit() const {
    const std::size_t start = position();
    const std::size_t length = startOf(bitCount_ + 1) - start;
    const int first = steadyLevel(start + length / 4);
    const int second = steadyLevel(start + length * 3 / 4);
    if (first * second != -1) return std::nullopt;
    return second > 0;
  }

  /// Every bit begins with a zero crossing. A second one in its middle repeats the previous bit; none changes it.
  std::optional<bool> nextFastBit() {
    if (position() + kFastBitLength > samples_.size()) return std::nullopt;
    const auto symbol = samples_.subspan(position(), kFastBitLength);
    const int last = sign(symbol[3]);
    if (symbol[0] != 0 || sign(symbol[1]) != -level_ || last == 0) return std::nullopt;
    if (last != level_) previousBit_ = !previousBit_;
    level_ = last;
    return previousBit_;
  }

  SampleView samples_;
  int bitRate_;
  std::size_t bitCount_ = 0;
  int level_ = 1;
  bool previousBit_ = false;
};

struct Start {
  std::size_t position;
  int bitRate;
};

std::optional<Start> findPreamble(SampleView samples, std::size_t from) {
  for (std::size_t position = from; position < samples.size(); ++position) {
    for (const int bitRate : {kFastRate, kSlowRate}) {
      if (Receiver(samples.subspan(position), bitRate).readsPreamble()) return Start{position, bitRate};
    }
  }
  return std::nullopt;
}

bool isSoundFrame(ByteView frame) { return navok_wire::parseChannel(frame) || navok_wire::parseOneByteId(frame); }

/// The length of the sound frame, followed by its dummy byte, with which the bytes begin.
std::optional<std::size_t> frameLength(ByteView bytes) {
  const auto fits = [&](std::size_t length) {
    return length < bytes.size() && bytes[length] == 0 && isSoundFrame(bytes.first(length));
  };
  if (!bytes.empty() && fits(bytes.size() - 1)) return bytes.size() - 1;
  // The next frame may follow with no gap, so that its preamble was read as well.
  for (std::size_t length = 3; length < bytes.size(); ++length) {
    if (fits(length)) return length;
  }
  return std::nullopt;
}

Bytes withPreamble(ByteView bytes) { return ByteWriter{}.fill(0, kPreambleLength).u8(kStartByte).bytes(bytes).take(); }

Bytes bytesAfterPreamble(SampleView samples, int bitRate) {
  Receiver receiver(samples, bitRate);
  receiver.readsPreamble();
  Bytes bytes;
  while (const auto byte = receiver.nextByte()) bytes.push_back(*byte);
  return bytes;
}

}  // namespace

Samples navokWave(ByteView frame, const NavokSignal& signal) {
  Bytes bytes = withPreamble(frame);
  bytes.push_back(0);
  const double halfBitsPerSample = 2 * signal.bitRate / AudioJack::kRate;
  const int high = signal.isInverted ? -signal.amplitude : signal.amplitude;
  Samples samples;
  for (;;) {
    // Sampling the middle keeps a whole number of samples a bit exact, whatever the rounding.
    const auto half = static_cast<std::size_t>(std::floor((samples.size() + 0.5) * halfBitsPerSample));
    const std::size_t bit = half / 2;
    if (bit / 8 >= bytes.size()) return samples;
    const bool isOne = (bytes[bit / 8] >> (7 - bit % 8) & 1) != 0;
    const bool isSecondHalf = half % 2 == 1;
    samples.push_back(static_cast<std::int16_t>(isOne == isSecondHalf ? high : -high));
  }
}

std::vector<NavokBurst> navokDemodulate(SampleView samples) {
  std::vector<NavokBurst> bursts;
  auto start = findPreamble(samples, 0);
  if (!start && samples.size() >= kShortestTone) return {{.kind = NavokBurst::Kind::tone}};
  while (start) {
    const auto [position, bitRate] = *start;
    const auto samplesFor = [rate = bitRate](std::size_t bytes) { return bytes * 8 * AudioJack::kRate / rate; };
    const std::size_t afterPreamble = position + samplesFor(kPreambleLength + 1);
    Bytes bytes = bytesAfterPreamble(samples.subspan(position), bitRate);
    if (const auto length = frameLength(bytes)) {
      bytes.resize(*length + 1);
      bursts.push_back({NavokBurst::Kind::frame, bitRate, withPreamble(bytes), {bytes.begin(), bytes.end() - 1}});
      start = findPreamble(samples, afterPreamble + samplesFor(*length));
    } else {
      start = findPreamble(samples, afterPreamble);
      if (start) bytes = bytesAfterPreamble(samples.subspan(position, start->position - position), bitRate);
      bursts.push_back({NavokBurst::Kind::damaged, bitRate, withPreamble(bytes), bytes});
    }
  }
  return bursts;
}

/// Cuts the host's output at its silences, on the jack's thread, and demodulates each stretch on the reader's.
class NavokModem::Ear : public JackPeer {
 public:
  explicit Ear(Listener listener) : listener_(std::move(listener)) {}

  void hear(std::span<const platform::StereoFrame> frames) override {
    for (const auto& frame : frames) {
      silentRun_ = frame.left == 0 ? silentRun_ + 1 : 0;
      if (stretch_.empty()) {
        // The fast code begins with a silent sample.
        if (silentRun_ == 0) stretch_ = {0, frame.left};
      } else if (silentRun_ < kSilence) {
        stretch_.push_back(frame.left);
      } else {
        loop().post([this, stretch = std::exchange(stretch_, {})] { demodulate(stretch); });
      }
    }
  }

  /// Only while the jack does not call `hear`.
  void forgetStretch() { stretch_.clear(); }
  const platform::RunLoop& loop() const { return thread_.loop(); }
  void stop() { thread_.stop(); }
  std::vector<NavokBurst> heard() const { return heard_.get(); }
  void forgetHeard() {
    heard_.with([](auto& heard) { heard.clear(); });
  }

 private:
  void demodulate(const Samples& stretch) {
    for (const auto& burst : navokDemodulate(stretch)) {
      heard_.with([&](auto& heard) { heard.push_back(burst); });
      if (listener_) listener_(burst);
    }
  }

  const Listener listener_;
  Samples stretch_;
  std::size_t silentRun_ = 0;
  Guarded<std::vector<NavokBurst>> heard_;
  platform::LoopThread thread_{"NAVOK reader"};
};

NavokModem::NavokModem(AudioJack& jack, Listener listener)
    : jack_(jack), ear_(std::make_unique<Ear>(std::move(listener))) {}

NavokModem::~NavokModem() {
  jack_.detach(*ear_);
  ear_->stop();
}

void NavokModem::plug() { jack_.plug(*ear_); }

void NavokModem::unplug() {
  jack_.unplug();
  ear_->forgetStretch();
}

void NavokModem::send(ByteView frame, const NavokSignal& signal) {
  jack_.send(navokWave(frame, signal), AudioJack::kRate, signal.gap);
}

const platform::RunLoop& NavokModem::loop() const { return ear_->loop(); }

std::vector<NavokBurst> NavokModem::heard() const { return ear_->heard(); }

void NavokModem::forgetHeard() { ear_->forgetHeard(); }

}  // namespace tessaro::sim
