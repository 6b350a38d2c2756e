#include <utility>

#include "tessaro/platform/audio/audio_device.h"
#include "tessaro/platform/audio/session.h"

using namespace tessaro::platform;

// Once, before any audio reader is created.
void installSound(std::shared_ptr<AudioDevice> device) { setAudioDevice(std::move(device)); }

// From the host's jack detection, once its device answers `route()` with the new route.
void onJackChanged(bool plugged) {
  if (plugged) {
    AudioEvents::routeChanged({RouteChangeReason::newDeviceAvailable, AudioRoute::speaker()});
  } else {
    AudioEvents::routeChanged({RouteChangeReason::oldDeviceUnavailable, AudioRoute::headset()});
  }
}

bool isReaderPlugged() {
  const auto route = AudioSession::route();
  return route && route->isHeadset();
}
