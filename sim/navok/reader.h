// A simulated NAVOK reader with current firmware, on the audio jack.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/navok/channel_link.h"
#include "sim/navok/reader_tlv.h"

namespace tessaro::sim {

struct NavokCard {
  std::string number = "4761739001010119";
  std::string expiry = "2812";  ///< YYMM.
  std::string name = "DOE/JANE";
  /// A first digit of 2 or 6 says that the card has a chip.
  std::string serviceCode = "201";
  /// Without one, inserting it gives "not a chip card".
  bool hasReadableChip = true;
  /// With more than one, the reader asks which.
  std::vector<std::string> applications{"VISA CREDIT"};
  /// What the reader makes of the tracks: 64 and 24 bytes.
  Bytes encryptedTrack1 = Bytes(64, 0xA1);
  Bytes encryptedTrack2 = Bytes(24, 0xB2);
};

struct NavokReaderSettings {
  Bytes productID{0x01, 0x00};
  /// The largest block that it takes.
  std::uint16_t receiveBlockSize = 256;
  Bytes ksn{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x01};

  // A transaction asks for the amount if its start has none, for the time likewise, then for these.
  bool asksForPin = false;
  bool asksForIdentity = false;
  bool asksForConfirmation = true;
  /// TLV data. The defaults are short and made up.
  Bytes onlineRequest{0x9F, 0x27, 0x01, 0x80, 0x9F, 0x36, 0x02, 0x00, 0x2A};
  Bytes batchData{0x9F, 0x27, 0x01, 0x40, 0x9F, 0x36, 0x02, 0x00, 0x2A};
  Bytes reversalData{0x9F, 0x27, 0x01, 0x00, 0x9F, 0x36, 0x02, 0x00, 0x2A};
  /// The card refuses what the gateway approved.
  bool cardDeclines = false;
  /// Ends a transaction at its start with this code of the reader's.
  std::optional<std::uint8_t> failsWith;
  /// Batch or reversal data then waits for the host's next command, or for a second.
  bool sendsDataAfterResult = false;

  /// Before it asks for a further piece of a receipt.
  platform::Duration printPause{};

  /// Sees each command first, on the reader's thread; true means that it has been dealt with.
  std::function<bool(const navok_wire::Api&)> intercept;
};

/// It identifies itself, checks for cards, runs chip transactions and prints, and calls any other command unsupported.
/// A transaction is approved, with batch data, when the online result has tag 8A "00" or data without that tag. It is
/// declined otherwise, with reversal data if the result was empty or the card overruled it. Any thread may use it.
class NavokReader {
 public:
  /// Not yet plugged in. The jack must outlive the reader.
  explicit NavokReader(AudioJack& jack);

  void plug();
  /// It forgets what it was doing; a card stays in.
  void unplug();

  void configure(const std::function<void(NavokReaderSettings&)>& change);
  void setFaults(NavokLineFaults faults);
  void setSignal(const NavokSignal& signal);

  /// A card check, pending or to come, reports it at once.
  void insert(NavokCard card = {});
  /// Ends a running transaction with "card removed".
  void removeCard();
  /// A swipe is reported by the pending card check, or else by the next.
  void swipe(const NavokCard& card = {});
  void swipeBadly();

  /// Says something of its own accord, or from `intercept`.
  void send(const navok_wire::Api& message, bool needsAcknowledgement = false);
  void sendFrame(const navok_wire::Channel& frame);

  bool isWaitingForCard() const;
  /// What the host has sent, acknowledgements included. Init has the ID 0x50.
  std::vector<navok_wire::Api> messages() const;
  std::vector<navok_wire::Api> messages(std::uint16_t id) const;
  std::vector<navok_wire::Channel> frames() const;
  /// Forgets the messages, frames, bursts and printouts so far.
  void forgetPastMessages();
  std::vector<NavokBurst> heard() const { return link_.modem().heard(); }
  /// The pieces of the receipts, as they came.
  std::vector<Bytes> printed() const;

 private:
  /// One question of a transaction.
  struct Step {
    std::uint16_t request;
    std::uint16_t answer;
    Bytes data{};
  };

  void serve(const navok_wire::Api& command);
  void reply(const navok_wire::Api& command, Bytes data = {});
  void checkCard(const navok_wire::Api& command);
  void reportCard();
  void cancel(const navok_wire::Api& command);
  void startTransaction(const navok_wire::Api& command);
  void askNext();
  void takeAnswer(const navok_wire::Api& command);
  void decide(ByteView onlineResult);
  void finish(std::uint8_t result, Bytes data = {});
  void sendHeldData();
  void takePrintPiece(const navok_wire::Api& command);

  NavokReaderSettings settings_;
  std::optional<NavokCard> insertedCard_;
  /// The data of the check-card result that a swipe has caused.
  std::optional<Bytes> unreportedSwipe_;
  bool isWaitingForCard_ = false;
  std::deque<Step> steps_;
  Bytes heldData_;
  std::vector<Bytes> printed_;
  /// The time-out of the card check or of the question that is open.
  platform::ScopedTimer phase_;
  NavokChannelLink link_;
};

}  // namespace tessaro::sim
