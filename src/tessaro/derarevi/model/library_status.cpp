/*
 * Holds the library's activity and its flags in atomics shared by the whole process, so no lock is
 * needed. An operation enters through leaveIdle, whereas setState overwrites the state without
 * looking at it.
 */
#include "tessaro/derarevi/model/library_status.h"

namespace tessaro::derarevi {
namespace {

constinit std::atomic<LibraryState> libraryState{LibraryState::idle};

}  // namespace

LibraryState DeraReviMobileStatus::getState() { return libraryState; }

void DeraReviMobileStatus::setState(LibraryState state) { libraryState = state; }

bool DeraReviMobileStatus::leaveIdle(LibraryState state) {
  auto expected = LibraryState::idle;
  // Test and change are one step; a getState followed by setState could let two callers in. On
  // failure the state is left alone.
  return libraryState.compare_exchange_strong(expected, state);
}

DeraReviMobileLocalProperties& DeraReviMobileLocalProperties::sharedInstance() {
  static constinit DeraReviMobileLocalProperties instance;
  return instance;
}

bool DeraReviMobileLocalProperties::onDeviceTippingEnabled() const {
  // Read once: if the mode changed from both to onDevice between two reads, both comparisons could
  // fail.
  const TippingMode mode = tipping_;
  return mode == TippingMode::onDevice || mode == TippingMode::both;
}

bool DeraReviMobileLocalProperties::endOfDayTippingEnabled() const {
  const TippingMode mode = tipping_;
  return mode == TippingMode::endOfDay || mode == TippingMode::both;
}

}  // namespace tessaro::derarevi
