/*
 * Translates between a symbology and what the scanner knows it by: the address of the parameter
 * that enables it and its identifier in extended bar codes, along with a printable name.
 * Everything rests on one constant table. Lookups by symbology share one row search, while the
 * reverse lookup scans the identifier column. A zero in the table means "none", and the functions
 * turn it into an empty optional, a skipped entry or `ICBarCode_Unknown` instead of handing it
 * out.
 */
#include "tessaro/ikor/barcode/symbology.h"

#include <algorithm>

namespace tessaro::ikor {
namespace {

struct Row {
  Symbology symbology;
  std::string_view name;
  /// Zero where there is none, as is the identifier.
  iscp::Address parameter{};
  std::uint32_t identifier = 0;
};

constexpr Row kRows[]{
    {ICBarCode_Unknown, "ICBarCode_Unknown"},
    {ICBarCode_EAN13, "ICBarCode_EAN13", {0x4B, 0x43}, 0x46},
    {ICBarCode_EAN8, "ICBarCode_EAN8", {0x4B, 0x42}, 0x4646},
    {ICBarCode_UPCA, "ICBarCode_UPCA", {0x4B, 0x40}, 0x4130},
    {ICBarCode_UPCE, "ICBarCode_UPCE", {0x4B, 0x41}, 0x4530},
    {ICBarCode_EAN13_2, "ICBarCode_EAN13_2", {0x4B, 0x45}},
    {ICBarCode_EAN8_2, "ICBarCode_EAN8_2", {0x4B, 0x45}},
    {ICBarCode_UPCA_2, "ICBarCode_UPCA_2", {0x4B, 0x45}},
    {ICBarCode_UPCE_2, "ICBarCode_UPCE_2", {0x4B, 0x45}},
    {ICBarCode_EAN13_5, "ICBarCode_EAN13_5", {0x4B, 0x46}},
    {ICBarCode_EAN8_5, "ICBarCode_EAN8_5", {0x4B, 0x46}},
    {ICBarCode_UPCA_5, "ICBarCode_UPCA_5", {0x4B, 0x46}},
    {ICBarCode_UPCE_5, "ICBarCode_UPCE_5", {0x4B, 0x46}},
    {ICBarCode_Code39, "ICBarCode_Code39", {0x42, 0x40}, 0x4231},
    {ICBarCode_Interleaved2of5, "ICBarCode_Interleaved2of5", {0x44, 0x40}, 0x4232},
    {ICBarCode_Standard2of5, "ICBarCode_Standard2of5", {0x48, 0x40}, 0x4235},
    {ICBarCode_Matrix2of5, "ICBarCode_Matrix2of5", {0x45, 0x40}, 0x4234},
    {ICBarCode_CodaBar, "ICBarCode_CodaBar", {0x40, 0x40}, 0x4237},
    {ICBarCode_AmesCode, "ICBarCode_AmesCode"},
    {ICBarCode_MSI, "ICBarCode_MSI", {0x46, 0x40}, 0x4238},
    {ICBarCode_Plessey, "ICBarCode_Plessey", {0x47, 0x40}, 0x4332},
    {ICBarCode_Code128, "ICBarCode_Code128", {0x43, 0x40}, 0x4233},
    {ICBarCode_Code16K, "ICBarCode_Code16K"},
    {ICBarCode_93, "ICBarCode_93", {0x41, 0x40}, 0x4236},
    {ICBarCode_11, "ICBarCode_11", {0x4A, 0x40}, 0x4331},
    {ICBarCode_Telepen, "ICBarCode_Telepen", {0x49, 0x40}, 0x4336},
    {ICBarCode_Code49, "ICBarCode_Code49"},
    {ICBarCode_Code39_ItalianCPI, "ICBarCode_Code39_ItalianCPI", {0x42, 0x40}},
    {ICBarCode_CodaBlockA, "ICBarCode_CodaBlockA", {0x4D, 0x41}, 0x4B30},
    {ICBarCode_CodaBlockF, "ICBarCode_CodaBlockF", {0x4D, 0x40}, 0x4B31},
    {ICBarCode_PDF417, "ICBarCode_PDF417", {0x4C, 0x40}, 0x4337},
    {ICBarCode_GS1_128, "ICBarCode_GS1_128", {0x43, 0x42}, 0x4339},
    {ICBarCode_ISBT128, "ICBarCode_ISBT128", {0x43, 0x41}},
    {ICBarCode_MicroPDF, "ICBarCode_MicroPDF", {0x4C, 0x42}},
    {ICBarCode_GS1_DataBarOmni, "ICBarCode_GS1_DataBarOmni", {0x4F, 0x40}, 0x4333},
    {ICBarCode_GS1_DataBarLimited, "ICBarCode_GS1_DataBarLimited", {0x4F, 0x41}, 0x4334},
    {ICBarCode_GS1_DataBarExpanded, "ICBarCode_GS1_DataBarExpanded", {0x4F, 0x42}, 0x4335},
    {ICBarCode_DataMatrix, "ICBarCode_DataMatrix", {0x54, 0x40}, 0x4430},
    {ICBarCode_QRCode, "ICBarCode_QRCode", {0x55, 0x40}, 0x4431},
    {ICBarcode_UPCE1, "ICBarcode_UPCE1", {0x4B, 0x4C}},
    {ICBarCode_Aztec, "ICBarCode_Aztec", {0x53, 0x40}, 0x4433},
};

// Null for a value without a row. Any other result points into the constant table and stays valid
// for the whole run.
const Row* rowOf(Symbology symbology) {
  const Row* row = std::ranges::find(kRows, symbology, &Row::symbology);
  return row == std::end(kRows) ? nullptr : row;
}

}  // namespace

std::string_view nameOf(Symbology symbology) {
  const Row* row = rowOf(symbology);
  return row ? row->name : "???";
}

std::optional<iscp::Address> parameterOf(Symbology symbology) {
  const Row* row = rowOf(symbology);
  // `ICBarCode_AmesCode` has a row but a zero address, and `ICBarCode_AllSymbologies` has no row;
  // both give nothing.
  if (!row || row->parameter == iscp::Address{}) return std::nullopt;
  return row->parameter;
}

// Shared addresses are repeated, not merged: {0x4B, 0x45} comes four times, once for each
// symbology ending in `_2`.
std::vector<iscp::Address> allSymbologyParameters() {
  std::vector<iscp::Address> parameters;
  for (const Row& row : kRows) {
    if (row.parameter != iscp::Address{}) parameters.push_back(row.parameter);
  }
  return parameters;
}

Symbology symbologyWithIdentifier(std::uint32_t identifier) {
  const Row* row = std::ranges::find(kRows, identifier, &Row::identifier);
  // Zero fills the column of every row without an identifier, so a match on it says nothing about
  // the symbology. The explicit test keeps the answer at unknown whichever such row comes first.
  // 0x4233 gives `ICBarCode_Code128`.
  return identifier == 0 || row == std::end(kRows) ? ICBarCode_Unknown : row->symbology;
}

}  // namespace tessaro::ikor
