// A simulated NAVOK reader with old firmware, on the audio jack.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/navok/modem.h"
#include "sim/navok/wire.h"

namespace tessaro::sim {

struct NavokOldReaderSettings {
  NavokSignal signal{.gap = 30ms};
  bool isSilent = false;
  /// The first acknowledgement of the last piece of each of these messages goes unheard, so that piece is repeated.
  std::set<std::uint8_t> losesAcknowledgementOf;
  /// Sees each command first, on the reader's thread; true means that it has been dealt with, acknowledgement included.
  std::function<bool(const navok_wire::OneByteId&)> intercept;

  /// The oldest readers refuse the start that carries the time, and ask for time and connectivity instead.
  bool knowsCombinedStart = true;
  /// With more than one, the reader asks which.
  std::vector<std::string> applications{"VISA CREDIT"};
  bool asksForPin = false;
  bool asksForConfirmation = false;
  /// TLV data, sent as FID 61 records in two pieces. The defaults are short and made up.
  Bytes onlineRequest{0x9F, 0x27, 0x01, 0x80, 0x9F, 0x36, 0x02, 0x00, 0x2A};
  Bytes batchData{0x9F, 0x27, 0x01, 0x40};
  Bytes reversalData{0x9F, 0x27, 0x01, 0x00};
  Bytes ksn{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x01};
};

/// It describes itself, checks for cards, runs chip transactions, "encrypts" data by inverting it and takes keys, and
/// refuses any other command. A transaction is approved, with batch data, when the online result starts with tag 8A
/// "00". It is declined otherwise, with reversal data if the result was empty. Any thread may use it.
class NavokOldReader {
 public:
  using Frame = navok_wire::OneByteId;

  /// Not yet plugged in. The jack must outlive the reader.
  explicit NavokOldReader(AudioJack& jack);

  void plug() { modem_.plug(); }
  /// It forgets what it was doing; a card stays in.
  void unplug();
  void configure(const std::function<void(NavokOldReaderSettings&)>& change);

  // A card check, pending or to come, reports the card at once.
  void insert();
  void swipe(ByteView trackPacket);

  // For saying something of its own accord, or from `intercept`.
  void acknowledge(std::uint8_t id, std::uint8_t status = 0);
  /// Waits for the host to acknowledge the frames before it, and is repeated twice if the host does not.
  void send(const Frame& frame);
  void sendInPieces(std::uint8_t id, ByteView message, std::size_t count);

  /// What the host has sent, without its acknowledgements.
  std::vector<Frame> commands() const;
  std::vector<NavokBurst> heard() const { return modem_.heard(); }

  static Bytes withSpecialCheck(Bytes data);
  static Bytes format61(ByteView data);

 private:
  void hear(const NavokBurst& burst);
  void onAcknowledged(std::uint8_t id);
  void sendFirstOfOutbox(int repeatsLeft);
  void dropFirstOfOutbox();
  /// False for a command that it does not know.
  bool serve(const Frame& command);
  void reportCard();
  void startTransaction(bool hasAmount, bool hasTime);
  void askNext();
  void takeAnswer(const Frame& answer);
  void finish(std::uint8_t result);
  Bytes keyFields() const;
  Bytes encrypted(ByteView piece) const;

  NavokOldReaderSettings settings_;
  std::vector<Frame> commands_;
  /// The first awaits its acknowledgement.
  std::deque<Frame> outbox_;
  /// The requests that the transaction has yet to get answers to.
  std::deque<std::uint8_t> questions_;
  bool hasCard_ = false;
  bool isWaitingForCard_ = false;
  std::optional<Bytes> unreportedSwipe_;
  platform::ScopedTimer repeat_;
  NavokModem modem_;
};

}  // namespace tessaro::sim
