/*
 * Picks the check that fits the client's frame format, runs it on a received frame and keeps the
 * command and resend bytes from the verdict. Those bytes, the readable frame text and the command
 * table stay in the object between calls.
 */
#include "tessaro/navok/transport/validator.h"

#include <fmt/format.h>

#include "tessaro/core/encoding.h"

namespace tessaro::navok {
namespace {

Verdict check(ByteView frame, FrameFormat format, int subProtocolVersion, const CheckContext& context) {
  switch (format) {
    case FrameFormat::c01:
      return validateSignalResult_C01(frame);
    case FrameFormat::c03:
      return validateSignalResult_C03(frame, context.specialCheck);
    case FrameFormat::c04:
      return validateSignalResult_C04(frame, context);
    case FrameFormat::c05:
      return validateSignalResult_C05(frame, context.specialCheck);
    case FrameFormat::c06:
      return validateSignalResult_C06(frame);
    case FrameFormat::c07:
      return validateSignalResult_C07(frame, context);
    case FrameFormat::c08:
      return validateSignalResult_C08(frame, subProtocolVersion);
    case FrameFormat::c09:
      return validateSignalResult_C09(frame);
    case FrameFormat::c10:
      return validateSignalResult_C10(frame);
    case FrameFormat::c11:
      return validateSignalResult_C11(frame);
  }
  // Reached only if the format holds a value that no case names; the verdict is then a default
  // one.
  return {};
}

}  // namespace

Verdict GA_ValidateSignalResult::validateSignalResult(ByteView frame, FrameFormat format, int subProtocolVersion,
                                                      SpecialCheckStarts specialCheck) {
  // Returns before anything is stored, so the previous frame's text and bytes remain.
  if (frame.empty()) return {};
  // Set before the check, so a rejected frame can be read here too.
  Debug_ReceivedHexString = fmt::format("[Length: {}]:{}", frame.size(), toHexUpper(frame));
  Verdict verdict = check(frame, format, subProtocolVersion, {cmdSetDict, specialCheck});
  // A verdict without a command byte keeps the former one, and likewise for the resend byte below.
  cCmdID = verdict.cCmdID.value_or(cCmdID);
  cResendByte = verdict.cResendByte.value_or(cResendByte);
  return verdict;
}

}  // namespace tessaro::navok
