/*
 * Looks up attached terminals and describes the wanted one, asking the accessory manager afresh on
 * each call. The only state kept is the wanted serial number, which all channels share. A property
 * getter reads that number, takes the first matching terminal and returns one of its fields; the
 * revision getters also decode the field.
 */
#include "tessaro/ikor/link/terminals.h"

#include <array>

#include "tessaro/core/guarded.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/ikor/peer_names.h"

namespace tessaro::ikor {
namespace {

using platform::Accessory;

// The order must follow the numeric values of `Severity`, because `severityLevelStringA` uses the
// value as an index.
constexpr std::array kSeverityNames{"SEV_DEBUG_2.10", "SEV_INFO_2.10",  "SEV_TRACE_2.10",
                                    "SEV_WARN_2.10",  "SEV_ERROR_2.10", "SEV_FATAL_2.10"};

// Allocated once and never freed, so it stays usable while the process exits.
Guarded<Terminals::SerialNumber>& wantedDevice() {
  static auto& wanted = *new Guarded<Terminals::SerialNumber>;
  return wanted;
}

std::vector<Accessory> attachedTerminals() {
  auto accessories = platform::AccessoryManager::sharedInstance().connectedAccessories();
  std::erase_if(accessories, [](const Accessory& accessory) { return !accessory.offers(kTransactionProtocol); });
  return accessories;
}

// Each call repeats the lookup, so two getters in a row can describe different terminals if one
// leaves in between.
std::optional<std::string> ofWantedTerminal(std::string Accessory::*property) {
  const auto terminal = Terminals::getInvelcorCradle(Terminals::getWantedDevice());
  if (!terminal) return std::nullopt;
  return (*terminal).*property;
}

// "65.66" is split into "65" and "66", which become "A" and "B" and are joined again as "A.B". The
// cast keeps the low eight bits, so 321 also gives "A".
std::optional<std::string> decodeRevision(const std::optional<std::string>& revision) {
  if (!revision || revision->empty()) return std::nullopt;
  std::vector<std::string> parts = split(*revision, ".");
  for (std::string& part : parts) part = utf8::encode(char32_t{static_cast<std::uint8_t>(leadingInt32(part))});
  return join(parts, ".");
}

}  // namespace

void Terminals::setWantedDevice(SerialNumber serialNumber) { wantedDevice().set(std::move(serialNumber)); }
Terminals::SerialNumber Terminals::getWantedDevice() { return wantedDevice().get(); }

std::optional<Accessory> Terminals::getInvelcorCradle(const SerialNumber& serialNumber) {
  for (const Accessory& terminal : attachedTerminals()) {
    // A serial number that is set but empty is still compared; only an absent one matches any
    // terminal.
    if (!serialNumber || terminal.serialNumber == *serialNumber) return terminal;
  }
  return std::nullopt;
}

std::vector<std::string> Terminals::getConnectedTerminals() {
  std::vector<std::string> serialNumbers;
  for (const Accessory& terminal : attachedTerminals()) serialNumbers.push_back(terminal.serialNumber);
  return serialNumbers;
}

bool Terminals::isAvailable() { return getInvelcorCradle(getWantedDevice()).has_value(); }
std::optional<std::string> Terminals::serialNumber() { return ofWantedTerminal(&Accessory::serialNumber); }
std::optional<std::string> Terminals::modelNumber() { return ofWantedTerminal(&Accessory::modelNumber); }
std::optional<std::string> Terminals::name() { return ofWantedTerminal(&Accessory::name); }

std::optional<std::string> Terminals::firmwareRevision() {
  return decodeRevision(ofWantedTerminal(&Accessory::firmwareRevision));
}

std::optional<std::string> Terminals::hardwareRevision() {
  return decodeRevision(ofWantedTerminal(&Accessory::hardwareRevision));
}

std::string Terminals::getVersionString() { return "@(#)PROGRAM:iKOR  PROJECT:iKOR-5.11\n"; }
std::string Terminals::getRevisionString() { return std::string(ICIKORSvnVersion); }
std::string Terminals::severityLevelString(Severity severity) { return severityLevelStringA(severity); }

const char* Terminals::severityLevelStringA(Severity severity) {
  // A negative value would turn into a huge index, so the one comparison below covers both ends.
  const auto index = static_cast<std::size_t>(severity);
  return index < kSeverityNames.size() ? kSeverityNames[index] : "SEV_UNKNOWN_2.10";
}

}  // namespace tessaro::ikor
