/*
 * Answers each failed probe with the next reader to try and the wait before it, remembering
 * between calls just the count of Element retries and whether the second round is on.
 */
#include "tessaro/corvaflint/readers/probe_order.h"

namespace tessaro::corvaflint {
namespace {

constexpr auto kBetweenElementTries = 100ms;
constexpr auto kAfterShuttle = 500ms;
constexpr int kMostElementRetries = 12;

}  // namespace

ProbeOrder::Step ProbeOrder::afterFailureOf(JackReader reader) {
  switch (reader) {
    case JackReader::eclipse:
      return expectsShuttle_ ? Step{JackReader::shuttle} : beginWithElement();
    case JackReader::element:
      return afterEmptyElementAnswer();
    case JackReader::shuttle:
      if (expectsShuttle_) return beginWithElement();
      return secondAttempt_ ? Step{JackReader::element, kAfterShuttle} : Step{};
    case JackReader::none:
      break;
  }
  return {};
}

ProbeOrder::Step ProbeOrder::beginWithElement() {
  elementCount_ = 0;
  secondAttempt_ = false;
  return {JackReader::element};
}

ProbeOrder::Step ProbeOrder::afterEmptyElementAnswer() {
  // The second round begins with the count at 1; eleven retries bring it to 12, which with the try
  // after the Shuttle makes twelve.
  if (elementCount_ == 0 || (secondAttempt_ && elementCount_ < kMostElementRetries)) {
    ++elementCount_;
    return {JackReader::element, kBetweenElementTries};
  }
  // The count is 1 after the first round and 12 after the second, which clears the flag so that
  // the Shuttle's next failure ends the probing.
  secondAttempt_ = elementCount_ == 1;
  return expectsShuttle_ ? Step{} : Step{JackReader::shuttle};
}

}  // namespace tessaro::corvaflint
