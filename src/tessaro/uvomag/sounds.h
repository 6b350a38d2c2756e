// Commands and power tones as WAV sounds: 8-bit stereo at 24,000 Hz, with opposite signals on the two channels.
#pragma once

#include "tessaro/core/bytes.h"

namespace tessaro::uvomag {

/// How long the carrier goes on after a command, in units of 20 ms. It powers the reader while it works.
enum class Trailer { command = 18, bootloaderEntry = 100, firmwareBlock = 150 };

/// The carrier, a preamble, the frame as one tone for every two bits, and the carrier again.
Bytes encodeUmCommand(ByteView frame, Trailer trailer);

enum class ToneType { none = 0, steady = 1, powerUp = 2 };

/// A whole number of periods, to be repeated. Not for `none`.
Bytes powerToneSound(ToneType type);

}  // namespace tessaro::uvomag
