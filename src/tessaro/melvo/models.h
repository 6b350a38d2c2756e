// What the reader's replies and events say, as plain values. Their descriptions hold card data: keep them out of logs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "tessaro/core/bytes.h"

namespace tessaro::melvo {

struct ServiceCode {
  /// 2 or 6 marks a chip card.
  std::uint64_t firstDigit = 0;
  std::uint64_t secondDigit = 0;
  std::uint64_t thirdDigit = 0;

  std::string stringValue() const;
  std::string description() const;
};

/// The masked track 2 of a swipe.
struct Track2Data {
  std::string data;
  std::optional<std::string> PAN;
  /// YYMM.
  std::optional<std::string> expirationDate;
  std::optional<ServiceCode> serviceCode;

  std::string description() const;
};

struct CardStatus {
  bool isCardPresent = false;
  bool isEMVCompatible = false;
  bool isMSRDataAvailable = false;
  bool isTrack1DataAvailable = false;
  bool isTrack2DataAvailable = false;
  bool isTrack3DataAvailable = false;

  std::string description() const;
};

/// A card was inserted, removed or swiped.
struct CardData {
  /// The whole reply.
  Bytes raw;
  CardStatus cardStatus;
  std::optional<std::string> answerToReset;
  /// The encrypted card data and its key serial number, in hexadecimal.
  std::optional<std::string> sredData;
  std::optional<std::string> sredKSN;
  std::optional<Track2Data> track2Data;

  std::string description() const;
};

/// The encrypted PIN block and its key serial number, in hexadecimal.
struct OnlinePinResponse {
  std::optional<std::string> pinData;
  std::optional<std::string> pinKSN;

  std::string description() const;
};

struct P2PEStatus {
  bool isInitialised = false;
  bool isPINReady = false;
  bool isSREDReady = false;

  std::string description() const;
};

struct SoftwareInfo {
  /// For the application; the library leaves it empty.
  Bytes raw;
  std::optional<std::string> serialNumber;
  std::optional<std::string> MPIType;
  std::optional<std::string> MPIVersion;
  std::optional<std::string> OSType;
  std::optional<std::string> OSVersion;

  std::string description() const;
};

/// From the identifier of a configuration file or a capability to its version.
using VersionMap = std::map<std::string, std::string>;

}  // namespace tessaro::melvo
