/*
 * Builds the one-line descriptions of the reply models, each as a type name with its fields in
 * brackets. The two helpers print an optional field, or a fixed marker when it is empty, and
 * nested models are printed by their own description. Raw bytes and the full track text are left
 * out, but the card number and key serial numbers are not.
 */
#include "tessaro/melvo/models.h"

#include <fmt/format.h>

namespace tessaro::melvo {
namespace {

constexpr const char* kAbsent = "(null)";

// Plain text has no description(), so it needs this overload; for an optional string the compiler
// prefers it to the template below.
std::string shown(const std::optional<std::string>& text) { return text.value_or(kAbsent); }

template <typename Model>
std::string shown(const std::optional<Model>& model) {
  return model ? model->description() : kAbsent;
}

}  // namespace

// The digits are numbers, not characters: 2, 0 and 1 give "201".
std::string ServiceCode::stringValue() const { return fmt::format("{}{}{}", firstDigit, secondDigit, thirdDigit); }

std::string ServiceCode::description() const { return fmt::format("ServiceCode [{}]", stringValue()); }

std::string Track2Data::description() const {
  return fmt::format("Track2Data [PAN={}, exp={}, serviceCode={}]", shown(PAN), shown(expirationDate),
                     shown(serviceCode));
}

std::string CardStatus::description() const {
  // The d format prints a flag as 1 or 0 instead of true or false.
  return fmt::format(
      "CardStatus [isInserted={:d}, isEMV={:d}, isMSR={:d}, isTrack1={:d}, isTrack2={:d}, isTrack3={:d}]",
      isCardPresent, isEMVCompatible, isMSRDataAvailable, isTrack1DataAvailable, isTrack2DataAvailable,
      isTrack3DataAvailable);
}

std::string CardData::description() const {
  return fmt::format("CardData [status={}, ATR={}, sred={}, KSN={}, track2={}]", cardStatus.description(),
                     shown(answerToReset), shown(sredData), shown(sredKSN), shown(track2Data));
}

std::string OnlinePinResponse::description() const {
  return fmt::format("OnlinePinResponse [pinData={}, pinKSN={}]", shown(pinData), shown(pinKSN));
}

std::string P2PEStatus::description() const {
  return fmt::format("P2PEStatus [isInitialised={:d}, isPINReady={:d}, isSREDReady={:d}]", isInitialised, isPINReady,
                     isSREDReady);
}

std::string SoftwareInfo::description() const {
  return fmt::format("SoftwareInfo [serialNo={}, OSVersion={}, OSType={}, MPIVersion={}, MPIType={}]",
                     shown(serialNumber), shown(OSVersion), shown(OSType), shown(MPIVersion), shown(MPIType));
}

}  // namespace tessaro::melvo
