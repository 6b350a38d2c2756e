// A simulated UvoMag reader: it demodulates what is played to it and answers in samples.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/kit/audio_jack.h"
#include "sim/uvomag/modem.h"
#include "tessaro/core/bytes.h"

namespace tessaro::sim {

/// Plug it in with `jack.plug(reader)`. Any thread may use it. Unless told otherwise it acknowledges every well-formed
/// command with 06, refuses others with 15, gives its version and serial number, and takes firmware.
class UvoMagReader final : public JackPeer {
 public:
  static constexpr std::string_view kSerialNumber = "UM31415926";

  explicit UvoMagReader(AudioJack& jack) : jack_(jack) {}
  ~UvoMagReader() override { jack_.detach(*this); }

  /// Card data in the encrypting readers' form: STX, length, payload, LRC, checksum, ETX.
  static Bytes cardBlock(ByteView payload);
  /// 06, and then a frame that holds `kSerialNumber`.
  static Bytes serialNumberReply();

  /// Sends the status byte and the card data: a `cardBlock`, or track text that ends in CR.
  void swipe(ByteView cardData, std::uint8_t status = 0);
  /// Any bytes as one packet, shortly after what was sent before.
  void send(ByteView packet);

  void setSilent(bool silent);
  void setInverted(bool inverted);
  /// Answers that whole frame with this reply, or with none.
  void setReply(ByteView command, std::optional<Bytes> reply);
  /// What it sends each time the 2400 Hz tone powers it up. By default nothing.
  void setPowerUpReply(Bytes reply);
  /// As after an update that was cut short.
  void startInBootloader(bool encrypted = false);
  void ignoreFirmwareBlock(std::uint8_t index, int times = 1);

  /// Every frame that it has demodulated, answered or not.
  std::vector<Bytes> commands() const;
  /// The frequency of the steady tone that it hears now: 2000, 2400 or 0.
  int tone() const;
  /// The blocks that it has taken since it entered the bootloader.
  Bytes firmware() const;

  void hear(std::span<const platform::StereoFrame> frames) override;

 private:
  std::optional<Bytes> replyTo(const Bytes& command);
  Bytes applicationReplyTo(const Bytes& command);
  std::optional<Bytes> bootloaderReplyTo(const Bytes& command);
  std::optional<Bytes> takeBlock(const Bytes& frame);
  void transmit(ByteView packet);

  AudioJack& jack_;
  mutable std::mutex mutex_;
  UvoMagDemodulator demodulator_;
  std::vector<Bytes> commands_;
  bool poweredUp_ = false;

  bool silent_ = false;
  bool inverted_ = false;
  std::map<Bytes, std::optional<Bytes>> replies_;
  std::optional<Bytes> powerUpReply_;

  bool inBootloader_ = false;
  bool encrypted_ = false;
  std::map<std::uint8_t, int> blocksToIgnore_;
  Bytes firmware_;
};

}  // namespace tessaro::sim
