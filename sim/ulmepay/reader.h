// A simulated Castles MP200 reader.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/kit/accessory.h"

namespace tessaro::sim {

/// Answers each command with one frame, a moment later. After a start command it waits for a customer. A frame with a
/// wrong check byte is refused with B0 02. It starts unplugged.
class CastlesReader : public Accessory {
 public:
  enum class Entry { chip, quickChip, contactless, swipe, keyed, fallback };

  // What the simulated card holds that no log may show.
  static constexpr std::string_view kHolder = "DOE/JANE";
  static constexpr std::string_view kEncryptedTrack = "7AC4DA7A5EC2E70011223344";
  static constexpr std::string_view kPinBlock = "B10CB10C01020304";

  struct Customer {
    Entry entry = Entry::chip;
    /// Replaces the reply code that the entry would give, as a card that declines by itself does.
    std::optional<std::uint8_t> code;
    /// Replace the whole payload of the answer to the start command, or to the finish command.
    std::optional<Bytes> startReply;
    std::optional<Bytes> finishReply;
  };

  CastlesReader();
  ~CastlesReader() override;

  /// Customers come in order, one for each start command.
  void present(Customer customer);
  void forgetCustomers();
  /// Sends a frame that nobody asked for.
  void sendReply(ByteView payload);
  void repeatCardReply();

  /// The payloads so far, and just their first bytes.
  std::vector<Bytes> commands() const;
  Bytes commandCodes() const;
  void clearCommands();

  void setFile(std::string name, Bytes contents);
  std::optional<Bytes> file(const std::string& name) const;
  /// Refuses the write command at that offset.
  void refuseWriteAt(std::size_t offset);

 private:
  void didReceive(const std::string& protocol, ByteView bytes) override;
  void sessionDidClose(const std::string& protocol) override;
  std::optional<Bytes> answer(const Bytes& command);
  Bytes answerFinish(const Bytes& command) const;
  Bytes answerFileCommand(const Bytes& command);
  void awaitCustomer();
  Bytes cardReply() const;

  // All of it belongs to the reader's thread.
  Bytes pending_;
  std::vector<Bytes> commands_;
  std::deque<Customer> customers_;
  Customer customer_;
  /// The amount of the start command that is waiting for a card.
  std::optional<Bytes> awaitedAmount_;
  Bytes amount_;
  platform::ScopedTimer cardArrival_;
  std::map<std::string, Bytes> files_;
  std::string draftName_;
  Bytes draft_;
  std::optional<std::size_t> refusedOffset_;
};

}  // namespace tessaro::sim
