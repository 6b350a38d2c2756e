// The kinds of bar code, and how the scanner knows each.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tessaro/ikor/barcode/iscp.h"

namespace tessaro::ikor {

enum class Symbology : std::int32_t {
  ICBarCode_Unknown = -1,
  /// For enabling or disabling them all.
  ICBarCode_AllSymbologies = 0,
  ICBarCode_EAN13 = 1,
  ICBarCode_EAN8 = 2,
  ICBarCode_UPCA = 3,
  ICBarCode_UPCE = 4,
  ICBarCode_EAN13_2 = 5,
  ICBarCode_EAN8_2 = 6,
  ICBarCode_UPCA_2 = 7,
  ICBarCode_UPCE_2 = 8,
  ICBarCode_EAN13_5 = 9,
  ICBarCode_EAN8_5 = 10,
  ICBarCode_UPCA_5 = 11,
  ICBarCode_UPCE_5 = 12,
  ICBarCode_Code39 = 13,
  ICBarCode_Interleaved2of5 = 15,
  ICBarCode_Standard2of5 = 16,
  ICBarCode_Matrix2of5 = 17,
  ICBarCode_CodaBar = 19,
  ICBarCode_AmesCode = 20,
  ICBarCode_MSI = 21,
  ICBarCode_Plessey = 22,
  ICBarCode_Code128 = 23,
  ICBarCode_Code16K = 24,
  ICBarCode_93 = 25,
  ICBarCode_11 = 26,
  ICBarCode_Telepen = 27,
  ICBarCode_Code49 = 28,
  ICBarCode_Code39_ItalianCPI = 29,
  ICBarCode_CodaBlockA = 30,
  ICBarCode_CodaBlockF = 31,
  ICBarCode_PDF417 = 33,
  ICBarCode_GS1_128 = 34,
  ICBarCode_ISBT128 = 35,
  ICBarCode_MicroPDF = 36,
  ICBarCode_GS1_DataBarOmni = 37,
  ICBarCode_GS1_DataBarLimited = 38,
  ICBarCode_GS1_DataBarExpanded = 39,
  ICBarCode_DataMatrix = 40,
  ICBarCode_QRCode = 41,
  ICBarcode_UPCE1 = 43,
  ICBarCode_Aztec = 74,
};
using enum Symbology;

/// "???" for a number without a name.
std::string_view nameOf(Symbology symbology);
/// The parameter that enables it, if there is one. Some symbologies share theirs.
std::optional<iscp::Address> parameterOf(Symbology symbology);
/// One for each symbology that has a parameter, in the order of their numbers.
std::vector<iscp::Address> allSymbologyParameters();
/// By the identifier in an extended bar code.
Symbology symbologyWithIdentifier(std::uint32_t identifier);

}  // namespace tessaro::ikor
