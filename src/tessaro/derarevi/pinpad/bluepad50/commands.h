// Every command of the BluePad-50. A builder gives nothing when an argument does not fit.
#pragma once

#include "tessaro/derarevi/pinpad/bluepad50/packet.h"
#include "tessaro/derarevi/request/response.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::derarevi::Bluepad50Commands {

using OptionalCommand = std::optional<Bluepad50Command>;

/// The driver's state in which the card is told the gateway's answer.
inline constexpr std::int32_t kOnlineAuthorisationComplete = 15;

struct TransactionData {
  std::int64_t amount = 0;  ///< Minor units, as is the gratuity. Together at most twelve digits.
  std::int64_t gratuity = 0;
  std::int64_t transactionType = 1;  ///< 2 is a refund.
  std::string currencyCode;          ///< Three digits, as is the country's.
  std::string countryCode;
  bool noCvmRefund = false;
};

Bluepad50Command getGetInformationCommand();
Bluepad50Command getGetDateAndTimeCommand();
Bluepad50Command getKeyboardStatusCommand();
Bluepad50Command getCardStatusCommand();
Bluepad50Command getRestartCommand();
Bluepad50Command getEndFileLoad();
Bluepad50Command getKeyStatusCommand();
Bluepad50Command getAbortCommand();
Bluepad50Command getSetDateAndTimeCommand(platform::WallTime date);

/// Code table 1 is ISO 8859-2, and any other ISO 8859-1. The entries have at most 255 bytes together.
OptionalCommand getDisplayTextCommand(std::span<const std::string> lines, std::int32_t codeTable);
std::optional<std::vector<Bytes>> createTextEntries(std::span<const std::string> lines, std::int32_t codeTable);
std::size_t getTotalLength(std::span<const Bytes> entries);
OptionalCommand getSetLanguageCommand(std::string_view language);
OptionalCommand getGratuityCommand(std::uint8_t exponent, std::string_view symbol);

Bluepad50Command getStartFileLoad(std::uint8_t templateTag);
/// The offset has 24 bits.
OptionalCommand getWriteFileCommand(ByteView chunk, std::size_t offset);

OptionalCommand getStartTransactionCommand(const TransactionData& transaction);
OptionalCommand getStartContactlessTransactionCommand(const TransactionData& transaction);
std::optional<Bytes> createStartTransactionDataField(const TransactionData& transaction);
OptionalCommand getContinueEMVTransactionCommand(std::int32_t state, const AuthResponse& response);
/// Empty when the acquirer or the card acceptor authorised.
Bytes createContinueTransactionDataField(std::int32_t state, const AuthResponse& response);

}  // namespace tessaro::derarevi::Bluepad50Commands
