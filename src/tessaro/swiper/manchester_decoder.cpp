/*
 * Turns audio samples into the bits of a Manchester-coded signal, one sample per call. Each sample
 * is filtered, squared to +1 or -1 and searched for an edge; the time between edges then decides
 * what happens. Idle waits for two half-bit intervals, the preamble gathers steady ones and
 * measures the signal's peaks, and data turns intervals into bits for `state_`. An interval that
 * does not fit, or a long gap, leads back to idle. The data rate has to be set before the samples,
 * as all interval limits are fractions of a bit.
 */
#include "tessaro/swiper/manchester_decoder.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessaro::swiper {
namespace {

// An eighth-order low-pass for 44,100 Hz, 3 dB down at 8000 Hz. Feedback begins with the previous output.
constexpr std::array kLowPassForward{0.00122130219055,  0.009770417524403, 0.034196461335411,
                                     0.068392922670821, 0.085491153338527, 0.068392922670821,
                                     0.034196461335411, 0.009770417524403, 0.00122130219055};
// The forward factors add up to about 0.3127, and so does 1 less the sum of these. A steady level
// therefore passes unchanged, and thresholds are on the scale of the raw samples.
constexpr std::array kLowPassFeedback{2.18280371723522, -2.990304913083172, 2.530910169286827, -1.500195796490402,
                                      0.60090342497911, -0.160374894400523, 0.02545031672786,  -0.001845385035817};
/// In silence the filter would sink into denormal numbers, which are very slow.
constexpr double kNegligible = 1e-20;

/// Edges are looked for this many samples back, where the removal of glitches is over.
constexpr std::size_t kEdgeDelay = 10;
constexpr double kLongestGapInBits = 4;
/// The thresholds follow the peaks each time the maxima have come round to this slot.
constexpr std::size_t kRecalculationSlot = 21;
/// One such entry spoils the preamble's mean until it has left the sum.
constexpr int kBadInterval = 9999;

}  // namespace

void Reader_ManchesterRealTimeDecoder::Reset() {
  state_.Reset();
  signal_ = {};
}

void Reader_ManchesterRealTimeDecoder::SetDataRate(int code) {
  // Codes 0 to 9 give 1000 to 10,000 bits per second, others 4000. Code 1 at 44,100 Hz makes 22.05
  // samples per bit, which the examples below use.
  dataRate_ = code >= 0 && code <= 9 ? 1000 * (code + 1) : 4000;
  SetSamplingRate(samplingRate_);
}

void Reader_ManchesterRealTimeDecoder::SetSamplingRate(SamplingRate rate) {
  samplingRate_ = rate;
  samplesPerBit_ = static_cast<double>(rate) / dataRate_;
}

bool Reader_ManchesterRealTimeDecoder::InputSample(std::int16_t sample) {
  signal_.raw.push(sample);
  // `lowPass` runs before the push, so `filtered[0]` is still the previous output there. Its
  // factors fit 44,100 Hz only; other rates pass unfiltered.
  signal_.filtered.push(samplingRate_ == SamplingRate::hz44100 ? lowPass() : sample);
  square(signal_.filtered[0]);

  if (const Edge found = edge(); found != Edge::none && found != signal_.lastEdge) takeEdge(found);
  // Counted after the edge was taken, so that an edge N samples later finds N. At 22.05 samples
  // per bit the limit is 88.2, and a count of 89 drops to idle.
  if (static_cast<double>(++signal_.samplesSinceEdge) > kLongestGapInBits * samplesPerBit_) dropToIdle();
  return state_.packetReady();
}

double Reader_ManchesterRealTimeDecoder::lowPass() const {
  double value = 0;
  for (std::size_t age = 0; age < kLowPassForward.size(); ++age) value += kLowPassForward[age] * signal_.raw[age];
  for (std::size_t age = 0; age < kLowPassFeedback.size(); ++age)
    value += kLowPassFeedback[age] * signal_.filtered[age];
  return std::abs(value) < kNegligible ? 0 : value;
}

void Reader_ManchesterRealTimeDecoder::square(double value) {
  History<int>& levels = signal_.square;
  // Between the two thresholds the level stays as it was, so small noise around one of them makes
  // no edges.
  int level = levels[0];
  if (value >= signal_.thresholds.high) {
    level = +1;
  } else if (value <= signal_.thresholds.low) {
    level = -1;
  }
  levels.push(level);

  // A level that lasts only one or two samples is a glitch.
  if (levels[1] != -level) return;
  if (levels[2] == level) {
    levels[1] = level;
  } else if (levels[2] == -level && levels[3] == level) {
    // Newest first, +1, -1, -1, +1 becomes four times +1.
    levels[1] = level;
    levels[2] = level;
  }
}

Reader_ManchesterRealTimeDecoder::Edge Reader_ManchesterRealTimeDecoder::edge() const {
  const int step = signal_.square[kEdgeDelay] - signal_.square[kEdgeDelay + 1];
  if (step == 0) return Edge::none;
  return step > 0 ? Edge::rising : Edge::falling;
}

void Reader_ManchesterRealTimeDecoder::takeEdge(Edge edge) {
  const std::int64_t interval = signal_.lastEdge == Edge::none ? kNoInterval : signal_.samplesSinceEdge;
  switch (GetState()) {
    case ManchesterPhase::idle:
      takeIdleInterval(interval);
      break;
    case ManchesterPhase::preamble:
      takePreambleInterval(interval, edge);
      break;
    case ManchesterPhase::data:
      takeDataInterval(interval);
      recordPeak(edge);
      break;
  }
  // Updated last, since the handlers above need the interval before this one.
  signal_.lastEdge = edge;
  signal_.samplesSinceEdge = 0;
  signal_.previousInterval = interval;
}

void Reader_ManchesterRealTimeDecoder::takeIdleInterval(std::int64_t interval) {
  // Two half-bit intervals make up a bit: 11 + 11 = 22 samples lies within 16.5 to 27.6.
  if (!WithInPeriod(signal_.previousInterval + interval, 0.75, 1.25)) return dropToIdle();
  state_.ChangeState(ManchesterPhase::preamble);
  signal_.thresholds = {};
  signal_.preambleCount = 0;
  signal_.preambleIntervals = {};
}

void Reader_ManchesterRealTimeDecoder::takePreambleInterval(std::int64_t interval, Edge edge) {
  if (beginsData(interval)) {
    signal_.currentBit = true;
    signal_.halfBitInterval = 0;
    signal_.skipNextEdge = false;
    state_.ChangeState(ManchesterPhase::data);
    // Data begins with thresholds from the preamble's peaks, without waiting for the slot to come
    // round.
    reCalculateTh();
  } else if (WithInPeriod(signal_.previousInterval + interval, 0.75, 1.25)) {
    ++signal_.preambleCount;
    recordPeak(edge);
    addPreamblePeriod(interval);
  } else {
    dropToIdle();
  }
}

/// The start bit: a whole bit's interval after a long and steady run of half ones.
bool Reader_ManchesterRealTimeDecoder::beginsData(std::int64_t interval) const {
  const auto& preamble = signal_.preambleIntervals;
  const std::int64_t previous = signal_.previousInterval;
  // An interval of 11 samples and then one of 22 fits: their sum, 33, lies within 27.6 to 38.6.
  // The mean of the preamble must lie within 9.9 to 12.1.
  return WithInPeriod(previous + interval, 1.25, 1.75) && WithInPeriod(interval, 0.75, 1.25) &&
         WithInPeriod(previous, 0.25, 0.75) && signal_.preambleCount >= preamble.kSize &&
         WithInPeriod(static_cast<double>(preamble.sum()) / preamble.kSize, 0.45, 0.55);
}

void Reader_ManchesterRealTimeDecoder::takeDataInterval(std::int64_t interval) {
  // This edge is the middle of a bit that was already delivered at the edge before.
  if (std::exchange(signal_.skipNextEdge, false)) return;

  // From the middle of the bit before the last one. It tolerates one misplaced edge, which one interval would not.
  const std::int64_t span = signal_.halfBitInterval + signal_.previousInterval + interval;
  // A half interval repeats the bit and a whole one flips it. After an interval of 22, one of 11
  // gives the span 33 and the same bit; another 22 gives 44 and the opposite bit.
  if (WithInPeriod(span, 1.25, 1.75) || WithInPeriod(interval, 0.25, 0.75)) {
    signal_.skipNextEdge = true;
    signal_.halfBitInterval = interval;
  } else if (WithInPeriod(span, 1.75, 2.5) || WithInPeriod(interval, 0.75, 1.25)) {
    signal_.currentBit = !signal_.currentBit;
    signal_.halfBitInterval = 0;
  } else {
    return dropToIdle();
  }
  state_.ReciveBit(signal_.currentBit);
}

void Reader_ManchesterRealTimeDecoder::addPreamblePeriod(std::int64_t interval) {
  const int wholeBit = static_cast<int>(samplesPerBit_);
  const int shortest = std::min(static_cast<int>(0.35 * samplesPerBit_), wholeBit - 2);
  const int longest = std::max(static_cast<int>(0.65 * samplesPerBit_), wholeBit + 2);
  // At 22.05 samples per bit, intervals of 7 to 24 are kept as they are; the finer test is that of
  // the mean in `beginsData`.
  signal_.preambleIntervals.add(interval >= shortest && interval <= longest ? static_cast<int>(interval)
                                                                            : kBadInterval);
}

void Reader_ManchesterRealTimeDecoder::recordPeak(Edge edge) {
  double highest = signal_.filtered[kEdgeDelay];
  double lowest = highest;
  // Covers one bit back from the edge, so the history must hold `kEdgeDelay` plus a bit's samples.
  for (std::size_t back = 1; back < static_cast<std::size_t>(samplesPerBit_); ++back) {
    highest = std::max(highest, signal_.filtered[kEdgeDelay + back]);
    lowest = std::min(lowest, signal_.filtered[kEdgeDelay + back]);
  }
  if (edge == Edge::falling) {
    signal_.thresholds.maxima.add(static_cast<int>(highest));
  } else {
    signal_.thresholds.minima.add(static_cast<int>(lowest));
  }
  // `takeDataInterval` may just have dropped to idle, and a recalculation would then overwrite the
  // idle thresholds.
  if (signal_.thresholds.maxima.nextSlot() == kRecalculationSlot && GetState() != ManchesterPhase::idle) {
    reCalculateTh();
  }
}

/// Half the average peak.
void Reader_ManchesterRealTimeDecoder::reCalculateTh() {
  Thresholds& thresholds = signal_.thresholds;
  // Maxima that average 8000 put the high threshold at 4000.
  thresholds.high = thresholds.maxima.sum() / (2 * thresholds.maxima.kSize);
  thresholds.low = thresholds.minima.sum() / (2 * thresholds.minima.kSize);
}

/// The peaks are left: the next preamble clears them.
void Reader_ManchesterRealTimeDecoder::dropToIdle() {
  state_.ChangeState(ManchesterPhase::idle);
  signal_.thresholds.high = kIdleThreshold;
  signal_.thresholds.low = -kIdleThreshold;
}

bool Reader_ManchesterRealTimeDecoder::WithInPeriod(double samples, double low, double high) const {
  return samples >= low * samplesPerBit_ && samples <= high * samplesPerBit_;
}

}  // namespace tessaro::swiper
