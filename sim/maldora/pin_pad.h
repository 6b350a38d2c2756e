// A simulated iKOR terminal that runs the REZARI payment application.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/ikor/terminal.h"

namespace tessaro::sim {

/// By itself it takes a card for every transaction, asks the host, and reverses a request that comes back undelivered.
/// Messages are written here as people would: "|" stands for FS, and the EOT is left out.
class RezariPinPad : public IkorTerminal {
 public:
  static constexpr std::string_view kIkomId = "I6001234";
  static constexpr std::string_view kUsId = "61001234";
  static constexpr std::string_view kPan = "4761739001010119";
  static constexpr std::string_view kExpiry = "2912";
  static constexpr std::string_view kEncryptedTrack = "9C1E77D2B04A55F3";

  struct Behaviour {
    std::string terminalId{kIkomId};
    std::string version = "0610";
    bool readsChip = true;
    /// Whether an answer leaves in the same write as the ACK, instead of a moment later.
    bool answersWithAck = false;
    /// Pads its SPDH requests so that this is their LRC.
    std::optional<char> checkByte;
  };

  RezariPinPad() = default;
  ~RezariPinPad() override;

  void setBehaviour(Behaviour behaviour);
  /// Acknowledges the next request with that code, and answers this instead. Empty text is no answer at all.
  void answerNext(std::string code, std::string response);
  /// Answers the next message with a NAK alone.
  void refuseNextMessage();
  /// Hears the next messages, after one that it refuses, without acknowledging or answering them.
  void ignoreNextMessages(int count);
  /// Sends a response unasked.
  void say(std::string_view response);

  /// Every request and host message so far. A host message is "<", the text before its ETX, and ">"; with a wrong
  /// LRC it is "<corrupt>".
  std::vector<std::string> heard() const;
  std::vector<std::string> takeHeard();

  /// An SPDH request for the current transaction, in its frame and without the EOT, for `say` or `answerNext`.
  std::string hostRequest(char subtype) const;

 protected:
  void didReceiveBytes(const std::string& protocol, ByteView bytes) override;
  void sessionDidClose(const std::string& protocol) override;

 private:
  void didReceiveWhole(const std::string& message);
  std::string answerRequest(const std::string& request);
  std::string answerHostMessage(const std::string& message);
  std::string finalResponse() const;
  std::string cardResponse(std::string_view code) const;
  bool isIkom() const { return behaviour_.terminalId.starts_with("I6"); }

  Behaviour behaviour_;
  std::map<std::string, std::deque<std::string>> script_;
  bool refusesNext_ = false;
  int ignoresNext_ = 0;
  std::string pending_;
  std::vector<std::string> heard_;
  platform::ScopedTimer answerTimer_;

  // The transaction in hand.
  std::string type_ = "00";
  std::string cents_;
  int sequence_ = 0;
  bool isReversing_ = false;
  std::string hostCode_;
  std::string authCode_;
};

/// The value of an SPDH field, in a message that has "|" for FS.
std::string spdhField(std::string_view message, char fid);

}  // namespace tessaro::sim
