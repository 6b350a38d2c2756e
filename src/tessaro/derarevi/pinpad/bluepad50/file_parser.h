// Turns the BluePad-50's configuration files, which terminal management delivers as text, into what the pad loads.
#pragma once

#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/model/tlv.h"

namespace tessaro::derarevi {

namespace CCBer {

/// With `includeLength`, the BER length of the whole stands in front.
Bytes tlvListToBytes(std::span<const CCTlv> nodes, bool includeLength);
std::string toAsciiHex(ByteView bytes);

}  // namespace CCBer

Bytes dataBySwapingOrder(ByteView bytes);

/// A file with a missing or broken version, tag or value gives nothing.
namespace Bluepad50FileParser {

// Template files: lines of tag and value, "-" between blocks, and a "Version". The template tag is two hexadecimal
// digits.

std::optional<Bytes> getFileBytes(std::string_view text, std::string_view templateTag);
OptionalText convertToTemplate(std::string_view text, std::string_view templateTag);
std::string getHexLength(std::string_view hex);
OptionalText getVersion(std::string_view dotted);

// The contactless file: "- E1" opens a template, "-- E2" one inside it, and other lines are tag and value.

struct ContactlessImages {
  Bytes sale;
  Bytes refund;
};

std::optional<std::vector<CCTlv>> getConfigFileTlv(std::string_view text);
/// Changes only direct children.
CCTlv createRefundTemplate(const CCTlv& saleTemplate);
std::optional<ContactlessImages> getContactlessConfig(std::string_view text);

}  // namespace Bluepad50FileParser

}  // namespace tessaro::derarevi
