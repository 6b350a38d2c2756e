// The records and result codes of the administration channel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/platform/image/geometry.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::ikor {

enum class OpenResult { ready = 0, noTerminal = 1, sessionFailed = 2, noAnswer = 3 };

struct ICSpmInformation {
  std::int64_t serialNumber = -1;
  std::int64_t reference = -1;
  /// At most 20 bytes.
  std::string protocol = "N/A";

  bool operator==(const ICSpmInformation&) const = default;
};

/// How the terminal reaches its management server.
struct ICTmsInformation {
  /// A dotted IPv4 address or a host name.
  std::string TmsIP;
  std::string TmsPort;
  std::string TmsIdentifier;
  /// Only ever read from the terminal.
  std::vector<std::string> TmsArraySSLProfile;
  /// Without one the terminal keeps its profile; an empty one is sent.
  std::optional<std::string> TmsCurrentSSLProfile = "";

  bool operator==(const ICTmsInformation&) const = default;
};

enum class TmsResult { refused = 0, accepted = 1, parameterTooLong = 2 };

struct ICSoftwareComponent {
  /// In the order of the file extensions AGN, LGN, DGN and PGN.
  enum class Type { application = 0, library = 1, driver = 2, parameters = 3 };
  static Type softwareComponentTypeFromExtension(std::string_view extension);

  std::string name;
  std::string version;
  Type type = Type::application;
  std::string crc;

  bool operator==(const ICSoftwareComponent&) const = default;
};

enum class KeyResult {
  kICAdministrationUpdateKeySuccess = 0,
  kICAdministrationUpdateKeyCompanionNotDetected = 1,
  kICAdministrationUpdateKeyFailed = 2,
  kICAdministrationUpdateKeyTimeout = 3,
  kICAdministrationUpdateKeyAborted = 4,
  kICAdministrationUpdateKeyNoKey = 5,
  kICAdministrationUpdateKeyBadFileSize = 6,
  kICAdministrationUpdateKeyBadServerResponse = 7,
  kICAdministrationUpdateKeyBadHeader = 8,
  kICAdministrationUpdateKeySSLInitError = 9,
  kICAdministrationUpdateKeySSLConnectionError = 10,
  kICAdministrationUpdateKeySSLReadError = 11,
  kICAdministrationUpdateKeySSLWriteError = 12,
  kICAdministrationUpdateKeySSLProfileError = 13,
  kICAdministrationUpdateKeyInternalError = 14,
  kICAdministrationEncryptionKeyNotFound = 15,
  kICAdministrationEncryptionKeyInvalid = 16,
  kICAdministrationEncryptionDllMissing = 17,
};
using enum KeyResult;

enum class iBPResult {
  iBPResult_OK = 0,
  iBPResult_KO = 1,
  iBPResult_TIMEOUT = 2,
  iBPResult_COMPANION_NOT_DETECTED = 3,
  iBPResult_PRINTER_NOT_CONNECTED = 4,
  iBPResult_INVALID_ARGUMENT = 5,
  iBPResult_TEXT_TOO_LONG = 6,
  iBPResult_BITMAP_CONVERSION_FAILED = 7,
  iBPResult_BAD_LOGO_NAME_LENGTH = 8,
  iBPResult_PRINTING_ERROR = 9,
  iBPResult_PAPER_OUT = 10,
  iBPResult_PRINTER_LOW_BATT = 11,
};
using enum iBPResult;

/// A field of fixed width. It has no terminator, and bytes that nothing filled are zero.
template <std::size_t width>
using FixedField = std::array<char, width>;

/// The terminal's payment application gives the fields their meaning.
struct ICDoTransactionRequest {
  std::uint16_t posNumber = 0;
  FixedField<8> amount{};
  char tag2002Byte = 0;
  char tag2003Byte = 0;
  char tag2004Byte = 0;
  FixedField<3> currency{};
  FixedField<10> privateData{};
  /// Not sent.
  char reservedByte26 = 0;
  char tag2008Byte = 0;
};

struct ICDoTransactionResult {
  std::uint16_t posNumber = 0;
  char operationStatus = 0;
  FixedField<8> amount{};
  char accountType = '0';
  FixedField<3> currency{};
  FixedField<10> privateData{};
  FixedField<19> pan{};
  FixedField<4> cardValidity{};
  FixedField<9> authorizationNumber{};
  FixedField<35> cmc7{};
  FixedField<38> iso2{};
  FixedField<10> fnci{};
  FixedField<10> guarantor{};
  FixedField<55> zoneRep{};
  FixedField<10> zonePriv{};

  bool operator==(const ICDoTransactionResult&) const = default;
};

/// A reminder that the terminal wants shown to the user. Scheduling it is up to the application.
struct WakeUpNotification {
  /// Nothing if the terminal named a date that does not exist.
  std::optional<platform::WallTime> fireDate;
  std::string alertBody;
  std::string alertAction;
  bool playsDefaultSound = true;
  int applicationIconBadgeNumber = 1;
};

struct ICSignatureCaptureRequest {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  /// In seconds.
  std::uint64_t timeout = 0;

  bool operator==(const ICSignatureCaptureRequest&) const = default;
};

}  // namespace tessaro::ikor
