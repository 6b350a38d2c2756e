// What the UvoMag readers need of the audio session. Failures are logged, and the work goes on.
#pragma once

namespace tessaro::uvomag {

/// Whether sound goes to the jack. A plug without a microphone counts too.
bool isHeadsetPluggedIn();

void deactivateSession();
/// For playing and recording, with the signal left as it is.
void activateSession();

/// The reader's signal can look like a press of the headset's button, which would start another application's music.
void remoteControlEventEnable(bool enabled);

/// Whether the volume can power a reader, after raising it if that is allowed.
bool ensureVolume(bool mayRaise);

}  // namespace tessaro::uvomag
