// A simulated Melvo reader: chip, contactless, swipe, display, clock and files, over real MPI frames.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "sim/kit/accessory.h"
#include "sim/melvo/card.h"
#include "sim/melvo/codec.h"

namespace tessaro::sim {

inline constexpr std::string_view kMelvoProtocol = "com.melvo.shuttle";

/// What a reader is, and what it says about itself.
struct MelvoProfile {
  /// Model "010" has a contactless antenna as far as the libraries are concerned, and "006" has none.
  platform::Accessory accessory{.name = "Melvo 042",
                                .manufacturer = "Melvo",
                                .modelNumber = "M010",
                                .serialNumber = "01000042",
                                .protocolStrings = {std::string(kMelvoProtocol)}};
  std::string mpiType = "M000-MPI";
  std::string mpiVersion = "1-41";
  std::string osType = "M000-OS";
  std::string osVersion = "7-9";
  std::map<std::string, std::string> configurationVersions{{"capkeys.cfg", "1.0"}, {"emv.cfg", "1.2"}};
  /// An empty version is left out of the reply.
  std::map<std::string, std::string> capabilities{{"Contactless", ""}, {"Screen", "4x21"}};
  std::uint8_t batteryStatus = 1;
  std::uint8_t batteryPercentage = 80;
  std::uint8_t p2peStatus = 0x07;
  Bytes pinBlock{0xC4, 0x1D, 0x8A, 0x02, 0xF7, 0x63, 0xB9, 0x5E};
  Bytes pinKsn{0xFF, 0xFF, 0x98, 0x76, 0x54, 0x32, 0x10, 0xE0, 0x00, 0x02};
  /// Whether it sends an empty success for the card status command, besides the events.
  bool answersCardStatus = false;
};

/// It answers commands strictly in order, so one that waits holds up those behind it. An abort ends every transaction
/// command that would wait before it, with `mpi::kAborted`. Card status alone takes effect on arrival.
///
/// It starts unplugged. Any thread may use it; the link's faults are those of `Accessory`.
class MelvoReader : public Accessory {
 public:
  explicit MelvoReader(MelvoProfile profile = {});
  ~MelvoReader() override { shutDown(); }

  // The cardholder. Card events are sent only while the host has them switched on; a card that is already in the
  // slot is reported when it does.

  /// Ends a waiting contactless start with `mpi::kCardWasDipped`.
  void insertCard(const MelvoCard& card = {});
  /// Ends a waiting chip command with `mpi::kNoCard`.
  void removeCard();
  /// The card is held against the reader until a contactless start has read it.
  void tapCard(const MelvoCard& card = {});
  /// Ends a waiting contactless start with `mpi::kCardWasSwiped`.
  void swipeCard(const MelvoCard& card = {});

  // Other events.

  void pressKey(std::uint8_t key);
  void reportBattery(std::uint8_t status);
  void reportStatus(std::uint8_t code, std::optional<std::string_view> text = {});
  void scanBarcode(std::string_view code);
  void sendEvent(Bytes body, std::uint16_t status = mpi::kSuccess);

  // Scripting. A `code` is one of the commands of codec.h, or any other CLA and INS.

  /// Chains replies and events whose body is longer than this.
  void chainReplies(std::size_t maxBody);
  /// The next such command has no effect and gets this reply. Several calls queue up.
  void answerNext(std::uint16_t code, mpi::Reply reply);
  /// Such commands wait, as for a cardholder who takes their time, until `release`.
  void hold(std::uint16_t code);
  void release(std::uint16_t code);

  // What it has seen.

  /// In order of arrival, over all sessions.
  std::vector<mpi::Command> commands() const;
  std::vector<mpi::Command> commands(std::uint16_t code) const;
  /// Forgets the commands received and the texts shown.
  void forgetCommands();
  /// The command that is waiting, if any.
  std::optional<std::uint16_t> waitingCommand() const;
  /// Frames with a wrong PCB, LEN, Lc or LRC.
  int badFrames() const;
  bool cardEventsAreOn() const;
  /// Every text that has been shown, as it was sent.
  std::vector<std::string> displayedTexts() const;
  /// As "yyMMdd HHmmss". The clock does not tick.
  std::string clock() const;
  std::optional<Bytes> file(const std::string& name) const;
  void setFile(const std::string& name, Bytes contents);

 private:
  struct Transaction {
    MelvoCard card;
    mpi::Command start;
  };

  void didReceive(const std::string& protocol, ByteView bytes) override;
  void sessionDidClose(const std::string& protocol) override;

  void answerInOrder();
  /// Nothing while the command has to wait.
  std::optional<mpi::Reply> answer(const mpi::Command& command);
  void finishFirst(const mpi::Reply& reply);
  void endIfWaiting(std::uint16_t code, std::uint16_t status);
  mpi::Reply execute(const mpi::Command& command);

  void switchCardEvents(const mpi::Command& command);
  void reportCard(const MelvoCard* swiped = nullptr);
  mpi::Reply start(const MelvoCard& card, const mpi::Command& command);
  mpi::Reply continueTransaction(const mpi::Command& command);

  mpi::Reply softwareInfo() const;
  mpi::Reply systemClock(const mpi::Command& command);
  mpi::Reply selectFile(const mpi::Command& command);
  mpi::Reply readBinary(const mpi::Command& command) const;
  mpi::Reply streamBinary(const mpi::Command& command);

  const MelvoProfile profile_;
  mpi::CommandDecoder decoder_;
  std::vector<mpi::Command> commands_;
  std::deque<mpi::Command> unanswered_;
  std::map<std::uint16_t, std::deque<mpi::Reply>> scripted_;
  std::set<std::uint16_t> held_;
  std::size_t maxBody_ = mpi::kMaxFrameBody;

  std::uint8_t cardEventFlags_ = 0;
  std::optional<MelvoCard> inSlot_;
  std::optional<MelvoCard> inField_;
  /// One that has gone online and waits for its continuation.
  std::optional<Transaction> transaction_;

  std::vector<std::string> displayed_;
  Bytes date_{0x20, 0x01, 0x01};
  Bytes time_{0x00, 0x00, 0x00};
  std::map<std::string, Bytes> files_{{"mpi.log", {}}};
  std::optional<std::string> selectedFile_;
};

}  // namespace tessaro::sim
