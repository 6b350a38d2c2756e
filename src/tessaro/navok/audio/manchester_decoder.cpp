/*
 * Recovers bits from sampled Manchester code by timing the edges between high and low. Each sample
 * is filtered, sliced into a level and cleared of glitches; an edge is acted on ten samples later.
 * The state then decides what the interval since the last edge means: a cycle that opens a
 * preamble, a further half period or the start bit, or data that `decide` turns into bits for
 * `packets_`. Silence or an interval that does not fit leads back to idle through `giveUp`.
 */
#include "tessaro/navok/audio/manchester_decoder.h"

#include <algorithm>
#include <numeric>

#include "tessaro/navok/audio/waveform.h"

namespace tessaro::navok {
namespace {

/// An eighth-order Butterworth low-pass.
struct LowPass {
  std::array<double, 9> b;
  /// From a1 on.
  std::array<double, 8> a;
};

// In both filters the `b` values add up to 1 plus the sum of the `a` values, here about 0.3127. A
// steady level therefore passes at its own size, and the same thresholds suit filtered and
// unfiltered samples.
constexpr LowPass kLowPass8000{
    {0.00122130219055, 0.009770417524403, 0.034196461335411, 0.068392922670821, 0.085491153338527, 0.068392922670821,
     0.034196461335411, 0.009770417524403, 0.00122130219055},
    {-2.18280371723522, 2.990304913083172, -2.530910169286827, 1.500195796490402, -0.60090342497911, 0.160374894400523,
     -0.02545031672786, 0.001845385035817}};
constexpr LowPass kLowPass12000{
    {0.015790482894183, 0.126323863153463, 0.442133521037121, 0.884267042074242, 1.105333802592802, 0.884267042074242,
     0.442133521037121, 0.126323863153463, 0.015790482894183},
    {0.703089537654633, 1.260523059873258, 0.553059169732008, 0.392799319753115, 0.09882634346948, 0.030423827492119,
     0.003366207326548, 0.000276155609659}};

/// From this rate on the wider filter is used, and a single sample is no longer a glitch.
constexpr int kFastRate = 6000;
/// From this rate on two samples are no longer a glitch.
constexpr int kMediumRate = 5000;

/// Edges are looked for this far back, where glitches have already been removed.
constexpr std::uint64_t kDecisionDelay = 10;
constexpr int kWarmUpSamples = 150;
constexpr double kSilentPeriods = 6;
/// The thresholds are renewed whenever the ring of high peaks has been written up to here.
constexpr std::size_t kRenewalPoint = 21;
constexpr std::uint64_t kIntervalsForDecision = 6;

}  // namespace

void AE1_ManchesterRealTimeDecoder::Peaks::add(double value) {
  values[next] = value;
  next = (next + 1) % kPeaks;
}

// Divides by the size of the whole ring, whether or not all of it has been written since the last
// reset. If every peak is 8000, the threshold becomes 4000.
int AE1_ManchesterRealTimeDecoder::Peaks::halfOfMean() const {
  int sum = 0;
  for (const double value : values) sum += static_cast<int>(value);
  return sum / static_cast<int>(2 * kPeaks);
}

// Leaves the state and the collected intervals alone, so it can be called between the buffers of
// one packet. Refusing rates below 1 also keeps the division valid.
void AE1_ManchesterRealTimeDecoder::SetDataRate(int rate) {
  if (rate < 1) return;
  dataRate_ = rate;
  period_ = double{kSampleRate} / rate;
}

// With a count of 2, the first packet needs a full preamble and arms the rest, the second may
// start without one, and the third needs it again and switches the mode off.
void AE1_ManchesterRealTimeDecoder::startBatchMode(int count) {
  batchCount_ = std::max(count, 0);
  batch_ = count > 0 ? Batch::armed : Batch::off;
}

bool AE1_ManchesterRealTimeDecoder::InputSample(std::int16_t sample) {
  slice(filter(sample));
  // Every edge is seen with the same delay, so the intervals between edges keep their true length.
  const Level level = levels_[now_ - kDecisionDelay];
  const Level before = levels_[now_ - kDecisionDelay - 1];
  if (level != before) onEdge(level > before ? Edge::rising : Edge::falling);
  // At 10 samples a bit this happens when the count reaches 61. Starting the count again makes it
  // recur for as long as the silence lasts.
  if (++samplesSinceEdge_ > kSilentPeriods * period_) {
    samplesSinceEdge_ = 0;
    giveUp();
  }
  // Comes last, because all the steps above use `now_` as the place of the current sample.
  ++now_;
  return packets_.isPacketReady();
}

double AE1_ManchesterRealTimeDecoder::filter(std::int16_t sample) {
  // Stored even while the filter is off, so that it has real samples to look back on when it is
  // switched on.
  raw_[now_] = sample;
  double value = sample;
  if (GetState() != DecoderState::idle || warmUp_ > 0 || batch_ != Batch::off) {
    const LowPass& lowPass = dataRate_ < kFastRate ? kLowPass8000 : kLowPass12000;
    double forward = lowPass.b[0] * sample;
    double feedback = 0;
    for (std::size_t age = 1; age < lowPass.b.size(); ++age) {
      forward += lowPass.b[age] * raw_[now_ - age];
      feedback += lowPass.a[age - 1] * filtered_[now_ - age];
    }
    value = forward - feedback;
    // Counts down in any state, so for the rest of the 150 samples the filter keeps running even
    // if a false preamble drops back to idle.
    if (warmUp_ > 0) --warmUp_;
  }
  filtered_[now_] = value;
  return value;
}

void AE1_ManchesterRealTimeDecoder::slice(double value) {
  if (value >= highThreshold_) {
    levels_[now_] = 1;
  } else if (value <= lowThreshold_) {
    levels_[now_] = -1;
  } else {
    // Between the thresholds the last level holds, so noise around one threshold does not make
    // edges.
    levels_[now_] = levels_[now_ - 1];
  }
  if (levels_[now_] == levels_[now_ - 1]) return;
  // Only a change of level can end a glitch. At 5500 bits a second only single samples are
  // removed, at 4000 pairs as well.
  if (dataRate_ < kFastRate) removeGlitch(1);
  if (dataRate_ < kMediumRate) removeGlitch(2);
}

// Looks at the run that the newest sample has just ended. If it was exactly `width` long, with the
// present level on its far side, it is filled in: 1, -1, -1, 1 becomes four times 1.
void AE1_ManchesterRealTimeDecoder::removeGlitch(std::size_t width) {
  const Level level = levels_[now_];
  if (levels_[now_ - width - 1] != level) return;
  for (std::size_t age = 1; age <= width; ++age) {
    if (levels_[now_ - age] != -level) return;
  }
  for (std::size_t age = 1; age <= width; ++age) levels_[now_ - age] = level;
}

void AE1_ManchesterRealTimeDecoder::onEdge(Edge edge) {
  if (edge == previousEdge_) return;
  // The first edge has no earlier one to be measured from, so this value stands in for its length.
  std::uint32_t interval = kNoInterval;
  if (previousEdge_ == Edge::none) {
    giveUp();
  } else {
    interval = static_cast<std::uint32_t>(now_ - lastEdgeAt_);
    samplesSinceEdge_ = 0;
    switch (GetState()) {
      case DecoderState::idle:
        onIdleEdge(interval);
        break;
      case DecoderState::preamble:
        onPreambleEdge(edge, interval);
        break;
      case DecoderState::receiving:
        onDataEdge(edge, interval);
        break;
    }
  }
  // Updated after the handlers, which still need the previous interval to judge two neighbours
  // together.
  lastEdgeAt_ = now_;
  previousEdge_ = edge;
  previousInterval_ = interval;
}

// Two neighbouring intervals must each be about half a period and together about a whole one. At
// 10 samples a bit, 3 and 7 pass, but 3 and 4 are too short together. The peaks and half periods
// of an earlier attempt are then cleared, so that they cannot count towards this one.
void AE1_ManchesterRealTimeDecoder::onIdleEdge(std::uint32_t interval) {
  relaxThresholds();
  const bool isOneCycle = lasts(interval, 0.25, 0.75) && lasts(previousInterval_, 0.25, 0.75) &&
                          lasts(previousInterval_ + interval, 0.75, 1.25);
  if (!isOneCycle) return;
  packets_.ChangeState(DecoderState::preamble);
  preambleEdges_ = 0;
  highPeaks_ = {};
  lowPeaks_ = {};
  halfPeriods_ = {};
  warmUp_ = kWarmUpSamples;
}

// At 10 samples a bit, 5 after 5 continues the preamble and 10 after 5 is the start bit. Any other
// pair ends the attempt.
void AE1_ManchesterRealTimeDecoder::onPreambleEdge(Edge edge, std::uint32_t interval) {
  if (isStartBit(interval)) {
    startReceiving();
  } else if (lasts(previousInterval_ + interval, 0.75, 1.25)) {
    trackPeak(edge);
    addPreamblePeriod(interval);
  } else {
    giveUp();
  }
}

bool AE1_ManchesterRealTimeDecoder::isStartBit(std::uint32_t interval) const {
  const bool isFirstChange = lasts(interval, 0.75, 1.25) && lasts(previousInterval_, 0.25, 0.75) &&
                             lasts(previousInterval_ + interval, 1.25, 1.75);
  if (!isFirstChange) return false;
  // Inside a batch the shape of the start bit is enough; the length and the mean of the preamble
  // are not checked.
  if (batch_ == Batch::active && batchCount_ > 0) return true;
  const double meanHalfPeriod = std::accumulate(halfPeriods_.begin(), halfPeriods_.end(), 0.0) / kHalfPeriods;
  return preambleEdges_ >= kHalfPeriods && lasts(meanHalfPeriod, 0.4, 0.6);
}

void AE1_ManchesterRealTimeDecoder::startReceiving() {
  // The data intervals only say whether a bit repeats or flips the one before, so decoding needs
  // this known first value.
  lastBit_ = true;  // The start bit, which is not stored.
  packets_.ChangeState(DecoderState::receiving);
  reCalculateTh();
  intervalsStored_ = 0;
  intervalsUsed_ = 0;
  if (batch_ == Batch::armed) batch_ = Batch::active;
  if (batchCount_ > 0) {
    --batchCount_;
  } else {
    batch_ = Batch::off;
  }
}

void AE1_ManchesterRealTimeDecoder::onDataEdge(Edge edge, std::uint32_t interval) {
  intervals_[intervalsStored_++] = interval;
  // `decide` uses four intervals at most, so at least two remain for the next decision. An edge
  // adds one and a successful decision uses at least one, so the backlog never exceeds six.
  if (intervalsStored_ - intervalsUsed_ >= kIntervalsForDecision) {
    const std::size_t used = decide();
    intervalsUsed_ += used;
    if (used == 0) giveUp();
  }
  trackPeak(edge);
}

// Tries readings of the oldest unused intervals in order and returns how many it used, or 0 if
// none fits. At 10 samples a bit, after a 1, the intervals 5, 5, 10, 5 give 1 and 0 and use three.
std::size_t AE1_ManchesterRealTimeDecoder::decide() {
  const double first = intervals_[intervalsUsed_];
  const double second = intervals_[intervalsUsed_ + 1];
  const double third = intervals_[intervalsUsed_ + 2];
  const double fourth = intervals_[intervalsUsed_ + 3];
  // Half and whole overlap between 0.7 and 0.8 of a period. An interval there passes both tests,
  // and the sums and the order of the readings below settle which it is.
  const auto isHalf = [this](double samples) { return lasts(samples, 0.2, 0.8); };
  const auto isWhole = [this](double samples) { return lasts(samples, 0.7, 1.3); };
  const auto isOneBit = [this](double samples) { return lasts(samples, 0.75, 1.25); };
  const auto isTwoBits = [this](double samples) { return lasts(samples, 1.75, 2.25); };
  const auto isStretched = [this](double samples) { return lasts(samples, 0.75, 2); };

  // Two half intervals repeat the last bit, and a whole one flips it.
  enum Step { same, flip };
  const auto emit = [this](std::initializer_list<Step> steps, std::size_t used) {
    for (const Step step : steps) {
      if (step == flip) lastBit_ = !lastBit_;
      packets_.ReceiveBit(lastBit_);
    }
    return used;
  };

  // Two bits at a time where they fit, since the timing errors of their edges cancel out.
  const bool threeAreTwoBits = isTwoBits(first + second + third);
  if (isTwoBits(first + second + third + fourth)) return emit({same, same}, 4);
  if (threeAreTwoBits && isHalf(first) && isHalf(second) && isWhole(third)) return emit({same, flip}, 3);
  if (threeAreTwoBits && isWhole(first) && isHalf(second) && isHalf(third)) return emit({flip, same}, 3);
  if (isTwoBits(first + second) && isWhole(first) && isWhole(second)) return emit({flip, flip}, 2);
  if (isOneBit(first + second)) return emit({same}, 2);
  if (isStretched(first)) return emit({flip}, 1);
  // The first interval is misshapen, but what follows shows that it was a whole one.
  if (isOneBit(second + third)) return emit({flip, same}, 3);
  if (isStretched(second)) return emit({flip, flip}, 2);
  return 0;
}

void AE1_ManchesterRealTimeDecoder::addPreamblePeriod(std::uint32_t interval) {
  // An outlier is stored as a value that spoils the mean for as long as it is in the ring.
  constexpr int kOutlier = 9999;
  const int wholePeriod = static_cast<int>(period_);
  const int shortest = std::min(static_cast<int>(period_ * 0.7 * 0.5), wholePeriod - 2);
  const int longest = std::max(static_cast<int>(period_ * 1.3 * 0.5), wholePeriod + 2);
  const int length = static_cast<int>(interval);
  // `preambleEdges_` is the place to write and also the count by which `isStartBit` knows that the
  // mean rests on enough edges.
  halfPeriods_[preambleEdges_++] = length >= shortest && length <= longest ? length : kOutlier;
}

void AE1_ManchesterRealTimeDecoder::trackPeak(Edge edge) {
  if (packets_.endDetection() == EndDetection::bySilence) {
    double highest = INT16_MIN;
    double lowest = INT16_MAX;
    // Looks back from the delayed edge over at most one period. A falling edge ends a high
    // stretch, so it yields a high peak, and a rising edge a low one.
    const std::size_t window = std::min(static_cast<std::size_t>(period_), kHistory);
    for (std::size_t age = 0; age < window; ++age) {
      const double value = filtered_[now_ - kDecisionDelay - age];
      highest = std::max(highest, value);
      lowest = std::min(lowest, value);
    }
    if (edge == Edge::falling) {
      highPeaks_.add(highest);
    } else {
      lowPeaks_.add(lowest);
    }
  }
  if (highPeaks_.next == kRenewalPoint) reCalculateTh();
}

// When packets end by length the thresholds stay at rest, since `trackPeak` gathers no peaks then.
void AE1_ManchesterRealTimeDecoder::reCalculateTh() {
  const bool adapts = packets_.endDetection() == EndDetection::bySilence;
  highThreshold_ = adapts ? highPeaks_.halfOfMean() : kRestingThreshold;
  lowThreshold_ = adapts ? lowPeaks_.halfOfMean() : -kRestingThreshold;
}

void AE1_ManchesterRealTimeDecoder::relaxThresholds() {
  highThreshold_ = kRestingThreshold;
  lowThreshold_ = -kRestingThreshold;
  // Only the write positions go back. The old values stay until `onIdleEdge` finds a new preamble.
  highPeaks_.next = 0;
  lowPeaks_.next = 0;
}

// Keeps the last edge and interval, so the next edges can open a new preamble without starting
// from nothing.
void AE1_ManchesterRealTimeDecoder::giveUp() {
  packets_.ChangeState(DecoderState::idle);
  relaxThresholds();
}

}  // namespace tessaro::navok
