/*
 * Turns audio status codes into failed results with a readable text, and builds the three
 * ready-made routes. The number travels in the error beside the text, so `audioStatus` can recover
 * it.
 */
#include "tessaro/platform/audio/types.h"

#include <algorithm>

namespace tessaro::platform {
namespace {

std::string_view describe(AudioStatus status) {
  switch (status) {
    case AudioStatus::noHardware:
      return "There is no audio hardware";
    case AudioStatus::notInitialized:
      return "The audio session is not initialised";
    case AudioStatus::alreadyInitialized:
      return "The audio session is already initialised";
    case AudioStatus::initializationFailed:
      return "The audio session could not be initialised";
    case AudioStatus::notActive:
      return "The audio session is not active";
    case AudioStatus::noCategorySet:
      return "The audio session has no category";
    case AudioStatus::incompatibleCategory:
      return "The audio session's category does not allow this";
    case AudioStatus::unsupportedProperty:
      return "The audio device has no such setting";
    case AudioStatus::badPropertySize:
      return "The value does not fit the audio setting";
    case AudioStatus::unsupportedFormat:
      return "The sound format is not supported";
    case AudioStatus::busy:
      return "The audio session is busy";
    // Reached by `ok`, `unspecified` and codes of a device's own. They share this text, but the
    // error keeps the number: a device code of 77 is still 77 in it.
    default:
      return "The audio device failed";
  }
}

}  // namespace

tl::unexpected<Error> audioFailure(AudioStatus status) {
  return fail(kAudioErrorDomain, static_cast<int>(status), std::string(describe(status)));
}

AudioRoute AudioRoute::headset() {
  // Name and ports have to agree, because `isHeadset` looks at the name and `hasOutput` at the
  // ports. The output port is the same as for plain headphones, so the name or the microphone must
  // tell the two apart.
  return {std::string(kHeadsetName), {AudioPort::headphones}, {AudioPort::headsetMicrophone}};
}

AudioRoute AudioRoute::headphones() { return {std::string(kHeadphoneName), {AudioPort::headphones}, {}}; }

AudioRoute AudioRoute::speaker() { return {std::string(kSpeakerName), {AudioPort::speaker}, {}}; }

bool AudioRoute::hasOutput(AudioPort port) const { return std::ranges::find(outputs, port) != outputs.end(); }

}  // namespace tessaro::platform
