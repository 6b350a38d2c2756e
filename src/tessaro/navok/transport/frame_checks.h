// The checks of frames that come from a reader, one for each format. Every frame given has at least one byte.
#pragma once

#include <cstdint>
#include <optional>

#include "tessaro/core/bytes.h"
#include "tessaro/navok/transport/messages.h"
#include "tessaro/navok/transport/settings.h"

namespace tessaro::navok {

enum class ValidationState {
  silent = 0,
  accepted = 1,
  checksumMismatch = 2,
  wrongLength = 3,
  wrongShape = 4,
  /// Whatever there is to say, good or bad, is in `Verdict::commandDataResultDict`.
  dictionary = 5,
};

struct Verdict {
  ValidationState state = ValidationState::silent;
  Bytes commandDataResult;
  ReceivedData commandDataResultDict;
  /// Absent where the check did not get as far.
  std::optional<std::uint8_t> cCmdID;
  std::optional<std::uint8_t> cResendByte;
};

struct CheckContext {
  const CommandTable& cmdSetDict;
  SpecialCheckStarts specialCheck;
};

Verdict validateSignalResult_C01(ByteView frame);
Verdict validateSignalResult_C03(ByteView frame, SpecialCheckStarts specialCheck);
Verdict validateSignalResult_C04(ByteView frame, const CheckContext& context);
Verdict validateSignalResult_C05(ByteView frame, SpecialCheckStarts specialCheck);
/// `wrongShape` means that the frame is not whole; more of it may be on its way.
Verdict validateSignalResult_C06(ByteView frame);
Verdict validateSignalResult_C07(ByteView frame, const CheckContext& context);
Verdict validateSignalResult_C08(ByteView frame, int subProtocolVersion);
Verdict validateSignalResult_C09(ByteView frame);
Verdict validateSignalResult_C10(ByteView frame);
Verdict validateSignalResult_C11(ByteView frame);

/// The whole length of the channel frame that begins with these bytes, once its header is there.
std::optional<std::size_t> getExpectedCommandLength_C11(ByteView start);
/// Whether the bytes begin like an old reader's answer to the command 0x50, bare or stuffed.
bool isOldCommandProtocolPrefix(ByteView frame);
bool isValidOldCommandProtocol(ByteView frame);
bool containsBluetoothStartUpResponse(ByteView data);

}  // namespace tessaro::navok
