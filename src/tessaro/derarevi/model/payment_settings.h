// What an integrator may have to tell the library about the gateway and the PIN pads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tessaro/core/guarded.h"
#include "tessaro/derarevi/peer_names.h"

namespace tessaro::derarevi {

struct PaymentSettings {
  /// The gateway's error codes for a confirmation or a void that it has had before.
  std::string alreadyConfirmedCode = "2201";
  std::string alreadyVoidedCode = "2202";
  /// An accessory counts as a PIN pad if it offers one of these.
  std::vector<std::string> accessoryProtocols{std::begin(kPinPadProtocols), std::end(kPinPadProtocols)};
  /// The template byte of each configuration file, by its identifier. A BluePad-50 is given only the files named here.
  std::map<std::string, std::uint8_t, std::less<>> bluepad50Templates;
  /// How many bytes of a file go in one command.
  std::size_t bluepad50ChunkSize = 128;
};

inline Guarded<PaymentSettings>& paymentSettings() {
  static auto& settings = *new Guarded<PaymentSettings>;
  return settings;
}

}  // namespace tessaro::derarevi
