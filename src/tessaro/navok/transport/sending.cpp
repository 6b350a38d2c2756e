/*
 * Each public function wraps its own signal in play, which prepares the engine's audio session,
 * runs the given generator step and then reports the sending state. Commands are first framed by
 * the link's builder, and the length of the wave follows from the size of the frame. The two
 * playCommand overloads also add to the history, after the tone has been generated.
 */
#include "tessaro/navok/transport/sending.h"

#include <fmt/format.h>

#include "tessaro/core/checksum.h"
#include "tessaro/navok/transport/track_data.h"

namespace tessaro::navok {
namespace {

constexpr int kEncryptedCommandFormat = 2;

/// What goes before and after every signal.
void play(AudioLink& link, const std::function<void(AE1_CommandGenerator&)>& generate) {
  // Cleared before the generator step, because that step may write the new debug text. Without an
  // engine nothing is generated, recorded or reported.
  link.clearDebugTexts();
  const auto engine = link.engineForSending();
  if (!engine) return;
  engine->session->startPollingUpdateAudioVolume();
  generate(engine->generator);
  link.reportAudioState(AudioState::sending);
}

std::size_t lengthOfWave(const AudioLink& link, ByteView frame) {
  return waveLength(frame.size(), link.builder.profile.outputFrequency);
}

/// Whole cipher blocks: the data, FF, a count of what follows, zeros and a CRC-8.
Bytes paddedForCipher(ByteView data) {
  constexpr std::size_t kBlockSize = 8;
  // Gives 1 to 8 zeros, never none. Four data bytes get 1 zero and fill 8 bytes; five get 8 zeros
  // and fill 16.
  const std::size_t zeros = kBlockSize - (data.size() + 3) % kBlockSize;
  ByteWriter plain;
  // The count covers the zeros and the CRC byte, hence the added 1.
  plain.bytes(data).u8(0xFF).u8(zeros + 1).fill(0, zeros);
  return plain.u8(crc8(plain.view())).take();
}

}  // namespace

void playCommand(AudioLink& link, const ChannelCommand& command) {
  if (link.clientCode() != ClientCode::currentFirmware) return;
  play(link, [&](AE1_CommandGenerator& generator) {
    const Bytes frame = link.builder.getWholeCommandData_C11(command);
    const WaveMode mode = command.isFSK ? WaveMode::fsk11025And7350 : WaveMode::standard;
    generator.GenerateTone_Command(frame, lengthOfWave(link, frame), mode);
    // An acknowledgement has no ID and stays out of the history.
    if (command.apiCommandID.empty()) return;
    link.history.record({.isResend = command.isResend, .apiCommandID = command.apiCommandID});
  });
}

void playCommand(AudioLink& link, const ByteCommand& command) {
  play(link, [&](AE1_CommandGenerator& generator) {
    ByteCommand framed = command;
    // Works on the copy: clients other than old firmware get format 0 whatever the caller asked
    // for. playCommandWithLeadIn leaves the format as it is.
    if (link.clientCode() != ClientCode::oldFirmware) framed.commandFormat = 0;
    const Bytes frame = link.builder.getWholeCommandData(framed).value_or(Bytes{});
    generator.GenerateTone_Command(frame, lengthOfWave(link, frame));
    link.history.record({.cCmdID = command.cCmdID, .isResend = command.isResend});
  });
}

void playCommandWithLeadIn(AudioLink& link, Tone leadIn, const ByteCommand& command) {
  play(link, [&](AE1_CommandGenerator& generator) {
    ByteCommand framed = command;
    // Declared outside the branch so that the ciphertext outlives it and still exists when the
    // frame is built from framed.dataOut.
    Bytes encrypted;
    if (link.clientCode() == kZEzarerClient && command.commandFormat == kEncryptedCommandFormat) {
      encrypted = encryptCardData(paddedForCipher(command.dataOut), link.settings.cardDataKey);
      framed.dataOut = encrypted;
    }
    const Bytes frame = link.builder.getWholeCommandData(framed).value_or(Bytes{});
    generator.GenerateTone_FreqAndCommand(leadIn, frame, lengthOfWave(link, frame));
  });
}

void playTone(AudioLink& link, Tone tone) {
  play(link, [&](AE1_CommandGenerator& generator) {
    // A tone has no frame to show, so the debug text is its frequency in whole hertz: 1000.4
    // becomes "1000".
    link.builder.Debug_SendHexString = fmt::format("{:.0f}", tone.hertz);
    generator.GenerateTone_Frequency(tone);
  });
}

void playTones(AudioLink& link, Tone first, Tone second) {
  play(link, [&](AE1_CommandGenerator& generator) {
    link.builder.Debug_SendHexString = fmt::format("{:.0f} + {:.0f}", first.hertz, second.hertz);
    generator.GenerateTone_Frequency(first, second);
  });
}

}  // namespace tessaro::navok
