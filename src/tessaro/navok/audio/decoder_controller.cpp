/*
 * Feeds each audio buffer to the decoder and keeps finished packets in a ring of three slots until
 * they are collected. The audio thread never waits for the collector: counters of begun, stored
 * and collected packets let the collector find out afterwards that its slot was overwritten.
 */
#include "tessaro/navok/audio/decoder_controller.h"

#include "tessaro/navok/audio/waveform.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {

void AE1_DecoderController::decodeSignal(std::span<const std::int16_t> samples) {
  const double rate = inputDataRate_;
  // A rate below 1 leaves the decoder at its previous one.
  if (rate >= 1) decoder_.SetDataRate(static_cast<int>(std::min<double>(rate, kSampleRate)));
  decoder_.SetEndDetectingMethod(endDetection_);
  // The exchange takes the request away, so that the next buffer does not start the batch again.
  if (const int count = batchRequest_.exchange(kNoRequest); count != kNoRequest) decoder_.startBatchMode(count);

  for (const std::int16_t sample : samples) {
    const DecoderState before = decoder_.GetState();
    if (decoder_.InputSample(sample)) store(decoder_.GetPacket());
    if (before == DecoderState::preamble && decoder_.GetState() == DecoderState::receiving) {
      listener_(DecoderNotice::signalStart);
    }
  }
}

void AE1_DecoderController::store(ByteView packet) {
  // Raised before any byte changes, while `stored_` waits until the slot is complete. With none
  // collected, packet 3 goes into slot 0 over packet 0.
  const std::uint64_t number = begun_++;
  if (number - collected_ >= kSlots) listener_(DecoderNotice::overflow);
  Slot& slot = slots_[number % kSlots];
  const std::size_t length = std::min(packet.size(), kSlotSize);
  for (std::size_t i = 0; i < length; ++i) slot.bytes[i].store(packet[i], std::memory_order_release);
  slot.length = length;
  ++stored_;
  listener_(DecoderNotice::signalEnd);
}

Bytes AE1_DecoderController::getSignalResult() {
  const std::uint64_t number = collected_;
  if (number == stored_) return {};
  const Slot& slot = slots_[number % kSlots];
  Bytes packet(slot.length);
  for (std::size_t i = 0; i < packet.size(); ++i) packet[i] = slot.bytes[i];
  // Asked after the copy, so that an overwrite during it is noticed too.
  const bool isOverwritten = begun_ - number > kSlots;
  ++collected_;
  if (!isOverwritten) return packet;
  platform::console::write("ERROR - AE index out of range 6");
  platform::console::write("ERROR - AE index out of range 7");
  return {};
}

}  // namespace tessaro::navok
