/*
 * Plays the reader's side of the audio link. Stereo frames enter through hear(), the demodulator
 * turns them into command frames, replyTo() picks an answer, and transmit() sends it through the
 * jack as samples. A scripted reply wins over the built-in ones, which depend on the state: the
 * application, or the bootloader that function 0x70 enters and a matching final checksum leaves.
 * One mutex guards this state; the public methods that touch it take the lock, and the private
 * ones expect it to be held.
 */
#include "sim/uvomag/reader.h"

#include <utility>

namespace tessaro::sim {
namespace {

constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;

constexpr std::uint8_t kVersionFunction = 0x22;
constexpr std::uint8_t kSerialNumberFunction = 0x4E;
constexpr std::uint8_t kBootloaderFunction = 0x70;
constexpr std::uint8_t kEncryptedEntryLength = 0x19;

constexpr std::uint8_t kChecksumMark = 0xEE;
constexpr std::size_t kBootloaderHeadSize = 3;
/// After the head: 256 bytes and their CRC, or 258 encrypted ones.
constexpr std::size_t kBlockBodySize = 258;

constexpr int kPowerUpTone = 2400;
constexpr platform::Duration kAnswerDelay = 50ms;

std::uint8_t lrc(ByteView bytes) {
  std::uint8_t value = 0;
  for (const std::uint8_t byte : bytes) value ^= byte;
  return value;
}

/// Over data that ends in its own CRC, this is zero.
std::uint16_t crc(ByteView bytes) {
  // Wider than the CRC on purpose: bits shifted above the low 16 are not tested again, and the
  // final cast drops them.
  unsigned value = 0xFFFF;
  for (const std::uint8_t byte : bytes) {
    value ^= byte << 8;
    for (int bit = 0; bit < 8; ++bit) value = (value & 0x8000) != 0 ? value << 1 ^ 0x1021 : value << 1;
  }
  return static_cast<std::uint16_t>(value);
}

Bytes acknowledgedWith(ByteView body) {
  // The check byte covers STX to ETX but not the acknowledgement in front, so the frame is built
  // on its own first.
  const Bytes frame = ByteWriter{}.u8(kStx).bytes(body).u8(kEtx).take();
  return ByteWriter{}.u8(kAck).bytes(frame).u8(lrc(frame)).take();
}

bool isCommandFrame(ByteView frame) {
  // XOR over a frame and its own check byte is zero. The minimum of five bytes also lets callers
  // read frame[2] and frame[3] without a check of their own.
  return frame.size() >= 5 && frame[0] == kStx && frame[frame.size() - 2] == kEtx && lrc(frame) == 0;
}

}  // namespace

Bytes UvoMagReader::cardBlock(ByteView payload) {
  std::uint8_t sum = 0;
  for (const std::uint8_t byte : payload) sum += byte;
  // Both check bytes cover the payload alone, not STX or the length. The sum wraps modulo 256.
  return ByteWriter{}.u8(kStx).u16le(payload.size()).bytes(payload).u8(lrc(payload)).u8(sum).u8(kEtx).take();
}

Bytes UvoMagReader::serialNumberReply() {
  return acknowledgedWith(ByteWriter{}.u8(kSerialNumberFunction).u8(kSerialNumber.size()).text(kSerialNumber).view());
}

void UvoMagReader::swipe(ByteView cardData, std::uint8_t status) {
  // Takes no lock itself: send() does, and locking a std::mutex twice on one thread is undefined.
  send(ByteWriter{}.u8(status).bytes(cardData).view());
}

void UvoMagReader::send(ByteView packet) {
  const std::lock_guard lock(mutex_);
  transmit(packet);
}

void UvoMagReader::setSilent(bool silent) {
  const std::lock_guard lock(mutex_);
  silent_ = silent;
}

void UvoMagReader::setInverted(bool inverted) {
  const std::lock_guard lock(mutex_);
  inverted_ = inverted;
}

void UvoMagReader::setReply(ByteView command, std::optional<Bytes> reply) {
  const std::lock_guard lock(mutex_);
  // An entry that holds nothing means silence, while a missing entry leaves the built-in answer in
  // force.
  replies_[toBytes(command)] = std::move(reply);
}

void UvoMagReader::setPowerUpReply(Bytes reply) {
  const std::lock_guard lock(mutex_);
  powerUpReply_ = std::move(reply);
}

void UvoMagReader::startInBootloader(bool encrypted) {
  const std::lock_guard lock(mutex_);
  inBootloader_ = true;
  encrypted_ = encrypted;
  firmware_.clear();
}

void UvoMagReader::ignoreFirmwareBlock(std::uint8_t index, int times) {
  const std::lock_guard lock(mutex_);
  blocksToIgnore_[index] = times;
}

std::vector<Bytes> UvoMagReader::commands() const {
  const std::lock_guard lock(mutex_);
  return commands_;
}

int UvoMagReader::tone() const {
  const std::lock_guard lock(mutex_);
  return demodulator_.tone();
}

Bytes UvoMagReader::firmware() const {
  const std::lock_guard lock(mutex_);
  return firmware_;
}

void UvoMagReader::hear(std::span<const platform::StereoFrame> frames) {
  const std::lock_guard lock(mutex_);
  for (const platform::StereoFrame frame : frames) {
    const auto command = demodulator_.take(frame);
    if (!command) continue;
    // Recorded before the reply is chosen, so that commands left unanswered are listed too.
    commands_.push_back(*command);
    if (const auto reply = replyTo(*command)) transmit(*reply);
  }
  // The tone is examined once per call, after all its frames. Keeping the previous result makes
  // the power-up reply go out when the tone begins, and not again while it lasts.
  const bool wasPoweredUp = std::exchange(poweredUp_, demodulator_.tone() == kPowerUpTone);
  if (poweredUp_ && !wasPoweredUp && powerUpReply_) transmit(*powerUpReply_);
}

std::optional<Bytes> UvoMagReader::replyTo(const Bytes& command) {
  if (const auto scripted = replies_.find(command); scripted != replies_.end()) return scripted->second;
  return inBootloader_ ? bootloaderReplyTo(command) : applicationReplyTo(command);
}

Bytes UvoMagReader::applicationReplyTo(const Bytes& command) {
  if (!isCommandFrame(command)) return {kNak};
  const std::uint8_t function = command[2];
  if (function == kVersionFunction) return acknowledgedWith(asBytes("UvoMag Reader V1.20"));
  if (function == kSerialNumberFunction) return serialNumberReply();
  if (function == kBootloaderFunction) {
    inBootloader_ = true;
    encrypted_ = command[3] == kEncryptedEntryLength;
    firmware_.clear();
  }
  return {kAck};
}

std::optional<Bytes> UvoMagReader::bootloaderReplyTo(const Bytes& command) {
  if (isCommandFrame(command)) return ByteWriter{}.u8(kAck).text("V1.00 BOOTLOAD").take();
  if (command.size() < kBootloaderHeadSize || command[0] != 0x5A || command[1] != 0x9A) return Bytes{kNak};
  // Length alone marks a block: 3 + 258 = 261 bytes. A block whose index equals the checksum mark
  // is therefore still taken as a block.
  if (command.size() == kBootloaderHeadSize + kBlockBodySize) return takeBlock(command);

  const ByteView checksum = ByteView(command).subspan(kBootloaderHeadSize);
  // An encrypted update ends with the bare three-byte head. Otherwise the CRC of everything stored
  // so far must follow, high byte first.
  const Bytes expected = encrypted_ ? Bytes{} : ByteWriter{}.u16be(crc(firmware_)).take();
  if (command[2] != kChecksumMark || !equal(checksum, expected)) return Bytes{kNak, command[2]};
  // The stored firmware stays, so firmware() can still return it after the update.
  inBootloader_ = false;
  return Bytes{kAck, kChecksumMark};
}

std::optional<Bytes> UvoMagReader::takeBlock(const Bytes& frame) {
  const std::uint8_t index = frame[2];
  // Looking up an unlisted index adds a count of zero, which ignores nothing. An ignored block
  // gets no answer and leaves the firmware as it was.
  if (int& times = blocksToIgnore_[index]; times > 0) {
    --times;
    return std::nullopt;
  }
  const ByteView body = ByteView(frame).subspan(kBootloaderHeadSize);
  if (!encrypted_ && crc(body) != 0) return Bytes{kNak, index};
  const ByteView block = encrypted_ ? body : body.first(body.size() - sizeof(std::uint16_t));
  // The index sets the position: plain block 2 starts at 2 * 256 = 512, an encrypted one at 516. A
  // repeated block replaces its earlier copy and drops whatever followed it; a skipped index
  // leaves zeros.
  firmware_.resize(index * block.size());
  append(firmware_, block);
  return Bytes{kAck, index};
}

void UvoMagReader::transmit(ByteView packet) {
  // Silence only stops the sending. Commands are still recorded and still change the reader's
  // state.
  if (!silent_) jack_.send(uvoMagSignal(packet, inverted_), kUvoMagSampleRate, kAnswerDelay);
}

}  // namespace tessaro::sim
