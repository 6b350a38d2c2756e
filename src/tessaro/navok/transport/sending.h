// Commands and tones on their way to the headphone output. The caller holds the stack's lock.
#pragma once

#include "tessaro/navok/transport/audio_link.h"

namespace tessaro::navok {

void playCommand(AudioLink& link, const ChannelCommand& command);
void playCommand(AudioLink& link, const ByteCommand& command);
/// Adds nothing to the history. Under client code 0, command format 2 is encrypted with the card-data key.
void playCommandWithLeadIn(AudioLink& link, Tone leadIn, const ByteCommand& command);
void playTone(AudioLink& link, Tone tone);
void playTones(AudioLink& link, Tone first, Tone second);

}  // namespace tessaro::navok
