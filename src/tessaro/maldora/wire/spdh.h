// SPDH, the authorisation messages between the PIN pad and the host. All texts here hold one byte for each character.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/maldora/fields.h"

namespace tessaro::maldora {

inline constexpr std::size_t kSpdhHeaderSize = 48;
/// The gateway puts an ML header in front of its messages.
inline constexpr std::string_view kMlMark = "ML";
inline constexpr std::size_t kMlHeaderSize = 75;
inline constexpr std::string_view kMerchantFieldStart = "\034d";
inline constexpr std::size_t kMerchantIdSize = 13;

struct SpdhHeader {
  /// Fields beyond the end of a short text are empty.
  explicit SpdhHeader(std::string_view text);

  std::string fullHeader;
  std::string deviceType;
  std::string transmissionNumber;
  std::string terminalId;
  std::string filler;
  std::string clerkId;
  std::string localDateTime;
  std::string messageType;
  std::string messageSubType;
  std::string transactionCode;
  std::string processingFlagDisconnect;
  std::string processingFlagCapablitity;
  std::string processingFlagClerkSubtotal;
  std::string base24ResponseCode;
};

class SPDHMessage {
 public:
  /// Unless `isSPDH` is then set, only `rawString` is.
  explicit SPDHMessage(ByteView message);

  /// A field's letter, or that and a sub-field's.
  OptionalText getFIDElement(std::string_view key) const;
  OptionalText getSubFIDElement(char fid, char subFid) const;
  void deleteFIDElement(char fid);
  void deleteSubFIDElement(char fid, char subFid);

  /// The message written out, without ML header and with an ETX.
  Bytes getRezariSpdh() const;
  OptionalText getSpdhResponseCode() const;
  OptionalText getMessageSubType() const;
  /// Empty without an ML header.
  OptionalText getMLHeaderCardType() const;
  /// Whether the subtype marks a message that follows up on an earlier one, such as a reversal.
  bool isFollowUp() const;

  std::string rawString;
  bool isSPDH = false;
  bool isMLSPDH = false;
  std::string MLHeader;
  std::optional<SpdhHeader> SPDHHeader;
  std::string fidOrder;
  std::map<char, std::string> subFidOrder;
  Fields messageDictionary;

 private:
  void populateDictionary(std::string_view fields);
  std::string contentOf(char fid) const;
};

}  // namespace tessaro::maldora
