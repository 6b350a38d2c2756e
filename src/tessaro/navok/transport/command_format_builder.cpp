/*
 * Turns a command into the bytes to send, in the frame format of the client code that was set, and
 * keeps a text and the playing time of the last frame built. Call `setClientCode` first: until
 * then code 0 picks the format, while the default output frequency of 0 keeps the playing time at
 * 0. The format is looked up afresh from the code for each byte command, so a change to the public
 * `profile` affects the playing time but not the format.
 */
#include "tessaro/navok/transport/command_format_builder.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/checksum.h"
#include "tessaro/core/encoding.h"
#include "tessaro/navok/peer_names.h"
#include "tessaro/navok/transport/frames.h"

namespace tessaro::navok {
namespace {

// Counts escapes from the data, not the frame: one for each byte that needs it, and one more if
// the CRC-8 does.
std::string describeC01(ByteView dataOut, ByteView frame) {
  // The body's leading zero changes no CRC.
  const auto escapes =
      std::ranges::count_if(dataOut, isRequireAppendEscapeChar) + (isRequireAppendEscapeChar(crc8(dataOut)) ? 1 : 0);
  return fmt::format("[EscChar: {}]: {}", escapes, toHexUpper(frame));
}

// What is no data block and has no command ID is a channel answer, whose status tells ACK from
// NAck.
std::string_view labelOf(const ChannelCommand& command) {
  if (isDataBlock(command)) return "BLOCK";
  if (!command.apiCommandID.empty()) return "";
  return command.intChannelStatus == 0 ? "Ch.ACK" : "🚧 Ch.NAck";
}

std::string describeC11(const ChannelCommand& command, ByteView frame) {
  if (command.apiCommandID == kInitCommandID) return toHexUpper(frame);
  const Bytes payload = channelPayload(command);
  const std::string content = command.isLogChannelCommand || payload.empty()
                                  ? fmt::format("{} (Ch.Status: {})", toHexUpper(frame), command.intChannelStatus)
                                  : toHexUpper(payload);
  return fmt::format("Sent {} >>>:{} [BlockIdx {}/{}]", labelOf(command), content, command.currentBlockIndex,
                     command.maxBlockIndex);
}

}  // namespace

// An unknown code still replaces the old one, while the profile of the previous client stays.
void GA_CommandFormatBuilder::setClientCode(ClientCode code) {
  clientCode_ = code;
  profile = clientProfile(code).value_or(profile);
}

// Returns before the text and the playing time are touched if there is no frame, so both still
// describe the previous one.
std::optional<Bytes> GA_CommandFormatBuilder::getWholeCommandData(const ByteCommand& command, Medium medium) {
  const auto client = clientProfile(clientCode_);
  auto frame = client ? frameFor(client->format, command, medium) : std::nullopt;
  if (!frame) return std::nullopt;
  Debug_SendHexString = client->format == FrameFormat::c01 ? describeC01(command.dataOut, *frame) : toHexUpper(*frame);
  const bool isRaw = equal(*frame, command.dataOut);
  if (!isRaw) updataSignalPlayingTime(frame->size());
  return frame;
}

// Ignores the client code. The `navok::` is needed, since the bare name would find this method and
// call it without end.
Bytes GA_CommandFormatBuilder::getWholeCommandData_C11(const ChannelCommand& command) {
  Bytes frame = navok::getWholeCommandData_C11(command);
  Debug_SendHexString = describeC11(command, frame);
  updataSignalPlayingTime(frame.size());
  return frame;
}

std::optional<Bytes> GA_CommandFormatBuilder::frameFor(FrameFormat format, const ByteCommand& command,
                                                       Medium medium) const {
  const auto& [id, isResend, data, commandFormat] = command;
  const Padding padding = medium == Medium::audio ? kAudioPadding : Padding{};
  switch (format) {
    case FrameFormat::c01:
      return getWholeCommandData_C01(data);
    case FrameFormat::c03:
      return getWholeCommandData_C03(id, data);
    case FrameFormat::c04:
      // Formats 1 to 4 name a ZEzarer command set.
      if (commandFormat < 1 || commandFormat > 4) return getWholeCommandData_C04(id, data);
      return getWholeCommandData_ZEzarerGenericCommand(commandFormat, data);
    case FrameFormat::c05:
      if (clientCode_ == kStuffedC05Client) return getWholeCommandData_C05(id, isResend, data, padding, commandFormat);
      // Has to follow the test for code 7, which keeps C05 for every command format. The C04 frame
      // takes no resend flag.
      if (commandFormat == 1) return getWholeCommandData_C04(id, data);
      return getWholeCommandData_C05(id, isResend, data, kAudioPadding, commandFormat);
    case FrameFormat::c06:
      return getWholeCommandData_C06(id, isResend, data);
    case FrameFormat::c07:
      return getWholeCommandData_C07(id, isResend, data);
    case FrameFormat::c08:
      // The client code decides here, not `medium`: code 11 gets no padding even with the default
      // `audio`.
      return getWholeCommandData_C08(id, data, clientCode_ == kLowEnergyC08Client ? Padding{} : kAudioPadding,
                                     subProtocolVersion);
    case FrameFormat::c09:
      return toBytes(data);
    case FrameFormat::c10:
      return getWholeCommandData_C10(id, data);
    case FrameFormat::c11:
      if (id == kInitCommand) return getWholeCommandData_C05(id, isResend, data, padding, kNewCommandFormat);
      break;
  }
  return std::nullopt;
}

// 100 bytes at 4000 bits a second take 0.2 seconds. A frequency of 0 gives 0 instead of a division
// by zero.
void GA_CommandFormatBuilder::updataSignalPlayingTime(std::size_t byteCount) {
  signalPlayingTime_ = profile.outputFrequency > 0 ? 8.0 * byteCount / profile.outputFrequency : 0;
}

}  // namespace tessaro::navok
