// The Castles reader's frames and commands. A frame is a two-byte length, the payload, and its XOR check byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/platform/time/clock.h"
#include "tessaro/ulmepay/gateway/form.h"

namespace tessaro::ulmepay {

std::uint8_t buildLRC(ByteView payload);
Bytes buildLRCCmd(ByteView payload);
inline Bytes buildTempLRC(ByteView payload) { return buildLRCCmd(payload); }

/// Cuts the reader's bytes into frames. A read may end anywhere; the tail waits for the next one.
class ReplySplitter {
 public:
  void append(ByteView bytes);
  /// The next whole frame, with its length and its check byte, which is not examined.
  std::optional<Bytes> next();
  void clear() { *this = {}; }

 private:
  Bytes pending_;
  std::size_t start_ = 0;
};

/// Whether the hexadecimal text is exactly one frame.
bool isReadCompleted(std::string_view hex);
/// The status word of a reply that is nothing else, in hexadecimal; for any other reply the empty text.
std::string parseRespondData(std::string_view hex);

Bytes buildSelectFileCmd(std::string_view fileName, bool forReading);
Bytes buildReadFileCmd(std::int32_t count);
Bytes buildWriteFileCmd(ByteView data, std::int32_t offset);
Bytes buildCloseCommunicationCmd();
Bytes buildVerifyBinaryCmd();
Bytes buildResetDeviceCmd();
Bytes buildCancelTransCmd();
/// The name is given without the NUL that the reader stores it with.
Bytes displayImgCmd(std::string_view imageName);
Bytes getFileHashCmd(std::string_view fileName);
Bytes getDeviceInfoCmd();
Bytes buildGetDukptKsnCmd(std::string_view keySlot);
Bytes setDeviceRTC(platform::WallTime time);

// Items that the start command does not carry.
Bytes buildTransactinType();
Bytes buildTipCmdD(bool isTipEnable);
Bytes getCurrencyCode(std::string_view hex);
Bytes getAppTerminalId(std::string_view hex);
Bytes isEnableCTLTagData(bool isEnabled);

/// Nothing for an amount that is missing, negative or more than twelve digits long. `changeInterfaceRequire` leaves
/// the contactless interface off.
std::optional<Bytes> buildStartTransCmd(const FormRequest& request, bool changeInterfaceRequire,
                                        const TenderStationMiddlewareSettings& settings, platform::WallTime time);
/// What the customer is asked to do.
std::string_view startPrompt(const TenderStationMiddlewareSettings& settings);

struct FinishCommand {
  Bytes frame;
  /// The reader is told to decline although the gateway may hold the money.
  bool needsVoidRelease = false;
};
FinishCommand finishTransaction(const std::optional<TenderStationTransactionResponse>& response, StartTransType type);
/// A finish command with the response code that fits a status text.
Bytes buildTag8AData(std::string_view status, StartTransType type);

/// The reader flow's test; the driver's is stricter.
bool isApproved(const std::optional<TenderStationTransactionResponse>& response);

}  // namespace tessaro::ulmepay
