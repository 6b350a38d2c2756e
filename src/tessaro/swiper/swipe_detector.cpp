/*
 * Follows a swipe by the energy of band-passed audio, one step per buffer: waiting, swiping,
 * finished, and overlong if it is not reset in time. The filter carries its last four inputs and
 * outputs into the next buffer, and the detector tells time by counting buffers, so they must come
 * in order and without gaps.
 */
#include "tessaro/swiper/swipe_detector.h"

namespace tessaro::swiper {
namespace {

constexpr double kOuterGain = 5.02414229943037e-5;
constexpr double kMiddleGain = 0.000100482845988607;
constexpr std::array kFeedback{3.81946184925032, -5.62701536633424, 3.7811746503032, -0.980052508206337};
/// In silence the filter would sink into denormal numbers, which are very slow.
constexpr double kNegligibleEnergy = 1e-20;

constexpr double kEnergyOfSwipe = 2500.0 * 2500.0;
constexpr double kEnergyOfSilence = 250.0 * 250.0;
constexpr platform::Duration kDefaultLimit = 32s;

// In buffers since the swipe began.
constexpr int kShortestCard = 15;
// At 20 ms a buffer, 92 is 1.84 s and 167 is 3.34 s.
constexpr int kLongestSwipe = 92;
constexpr int kOverlongSwipe = 167;

}  // namespace

double BandPassFilter::meanEnergy(std::span<const std::int16_t> samples) {
  double energy = 0;
  for (const double input : samples) {
    double output = kOuterGain * (input + inputs_[3]) - kMiddleGain * inputs_[1];
    for (std::size_t age = 0; age < kFeedback.size(); ++age) output += kFeedback[age] * outputs_[age];
    inputs_ = {input, inputs_[0], inputs_[1], inputs_[2]};
    outputs_ = {output, outputs_[0], outputs_[1], outputs_[2]};
    energy += output * output;
  }
  if (energy < kNegligibleEnergy) outputs_ = {};
  return energy / static_cast<double>(samples.size());
}

void Reader_DecodeMagController::Reset() {
  swipingBuffers_ = 0;
  elapsedBuffers_ = 0;
  swipeElapsedBuffers_ = 0;
  SetTimeoutLimit(kDefaultLimit);
  state_ = State::waiting;
}

Reader_DecodeMagController::State Reader_DecodeMagController::InputDbLevel(double energy) {
  // The limit comes before the swipe and cuts off even one under way. 32 s makes 1600 buffers, and
  // the 1600th times out.
  return state_ = ++elapsedBuffers_ >= timeoutLimit_ ? State::timedOut : nextState(energy);
}

Reader_DecodeMagController::State Reader_DecodeMagController::nextState(double energy) {
  switch (state_) {
    case State::waiting:
      return energy >= kEnergyOfSwipe ? State::swiping : State::waiting;
    case State::swiping:
      ++swipingBuffers_;
      // A swipe begins at a high level and ends at a much lower one, so dips in between do not
      // split it.
      return ++swipeElapsedBuffers_ >= kLongestSwipe || energy < kEnergyOfSilence ? State::finished : State::swiping;
    case State::finished:
      // Continues the count of the swipe, so 167 is measured from its beginning; `swipingBuffers_`
      // stands still from here on.
      return ++swipeElapsedBuffers_ >= kOverlongSwipe ? State::overlong : State::finished;
    default:
      return state_;
  }
}

bool Reader_DecodeMagController::isLongSwipe() const { return swipingBuffers_ >= kShortestCard; }

}  // namespace tessaro::swiper
