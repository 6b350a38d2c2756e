// In which order the three readers that can sit in the jack are tried.
#pragma once

#include "tessaro/platform/time/clock.h"

namespace tessaro::corvaflint {

enum class JackReader : std::uint64_t { none = 0, shuttle = 1, element = 2, eclipse = 3 };

/// The Eclipse is always first. Then come the Element twice, the Shuttle, the Element twelve times, since one can be
/// slow to wake, and the Shuttle again. Where a Shuttle is expected: the Shuttle, then the Element twice.
class ProbeOrder {
 public:
  struct Step {
    /// `none` when all have been tried.
    JackReader reader = JackReader::none;
    platform::Duration delay{};
  };

  explicit ProbeOrder(bool expectsShuttle) : expectsShuttle_(expectsShuttle) {}

  Step afterFailureOf(JackReader reader);

 private:
  Step beginWithElement();
  Step afterEmptyElementAnswer();

  bool expectsShuttle_;
  int elementCount_ = 0;
  bool secondAttempt_ = false;
};

}  // namespace tessaro::corvaflint
