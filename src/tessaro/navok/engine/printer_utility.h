// Bar codes, pictures and text as commands for a reader's receipt printer.
#pragma once

#include <string>
#include <string_view>

#include "tessaro/core/value.h"
#include "tessaro/navok/engine/input.h"
#include "tessaro/platform/image/image.h"

/// Commands are upper-case hexadecimal text.
namespace tessaro::navok::EmvDevice_PrinterUtility {

/// A pixel prints when the mean of its colours is below the threshold, unless it is nearly transparent.
inline constexpr int kDefaultThreshold = 150;

/// Keys: "barcodeDataString", "barcodeType" ("39" or "128") and "barcodeHeight" (in dots; 40 when absent).
Checked<std::string> getBarcodeCommand(const Value& barcode);
/// One command for each band of eight rows.
Checked<std::string> getImageCommand(const platform::Image& image, int threshold);
/// One command of run lengths for each row.
Checked<std::string> getImageCommandWithCompression(const platform::Image& image, int threshold = kDefaultThreshold);
std::string getUnicodeCommand(std::string_view text);

// A bar code's modules, "1" for a bar and "0" for a space. Characters that the code lacks are left out.
std::string asciiStringToBitString_Code39(std::string_view text);
/// Only set "B" is supported; any other gives just the start and stop symbols.
std::string asciiStringToBitString_Code128(std::string_view text, std::string_view codeSet);
/// The modules as wide as the paper allows, eight dots to a byte. Empty if they do not fit.
std::string bitStringToByteString(std::string_view modules);

}  // namespace tessaro::navok::EmvDevice_PrinterUtility
