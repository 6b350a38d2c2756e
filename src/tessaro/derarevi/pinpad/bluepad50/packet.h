// The BluePad-50's link packets.
//
//     command:  01 00 | CLA INS P1 P2 Lc(2) data | CRC(2)
//     reply:    01 00 | SW1 SW2 length(2) data   | CRC(2)
#pragma once

#include "tessaro/core/bytes.h"
#include "tessaro/core/error.h"

namespace tessaro::derarevi {

namespace Bluepad50Utils {

/// CRC-16/XMODEM.
std::uint16_t getMessageCRCFromData(ByteView data);
/// Nothing for a file that the settings do not name.
std::optional<std::uint8_t> templateForFileIdentifier(std::string_view identifier);

}  // namespace Bluepad50Utils

struct Bluepad50Command {
  enum class Type : std::int32_t {
    startTransaction = 0,
    continueTransaction,
    startContactlessTransaction,
    abort,
    getInformation,
    displayText,
    getDateAndTime,
    setDateAndTime,
    gratuity,
    setLanguage,
    restart,
    cardStatus,
    keyboardStatus,
    startFileLoad,
    writeFile,
    endFileLoad,
    keyStatus,
  };

  void addByte(std::uint8_t byte) { message.push_back(byte); }
  void appendBytes(ByteView bytes) { append(message, bytes); }
  /// The low eight bits of each.
  void addBytes(std::span<const std::int64_t> numbers);
  Bytes getPacketData() const;

  Type commandType;
  Bytes message;  ///< From CLA to the end of the data.
};

/// Cuts a byte stream into messages, which run from the status bytes to the end of the data.
class Bluepad50FrameReader {
 public:
  void append(ByteView bytes) { tessaro::append(pending_, bytes); }
  /// Nothing until more bytes arrive. Fails, and drops all that it holds, at a wrong CRC.
  [[nodiscard]] Result<std::optional<Bytes>> next();

 private:
  Bytes pending_;
};

/// One step of a transaction on the pad.
struct Bluepad50Action {
  enum class Type : std::int32_t {
    startTransaction = 0,
    checkTransactionConfiguration,
    onlineAuthorisation,
    onlineConfirmation,
    onlineVoid,
    offlineNotification,
    voiceReferral,
    merchantTerminate,
    closeConnection,
    checkConfiguration,
    signatureVerificationCallback,
    voiceReferralCallback,
    partialApprovalCallback,
    idVerificationCallback,
  };

  Type actionType;
};

}  // namespace tessaro::derarevi
