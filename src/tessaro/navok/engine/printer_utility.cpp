/*
 * Builds printer commands byte by byte and returns them as text. A bar code goes from characters
 * to modules, from modules to dots and from dots to a packed bitmap, which getBarcodeCommand wraps
 * in its command; an empty bitmap means that the bar code is too wide. Pictures are thresholded
 * pixel by pixel and written either as columns of eight rows or as run lengths.
 */
#include "tessaro/navok/engine/printer_utility.h"

#include <array>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/navok/transport/conversions.h"

namespace tessaro::navok::EmvDevice_PrinterUtility {
namespace {

constexpr std::size_t kPaperWidth = 384;
constexpr std::size_t kDotsPerByte = 8;
constexpr std::uint8_t kLineFeed = 0x0A;
constexpr std::array<std::uint8_t, 3> kBarcode{0x1D, 0x6B, 0x21};
constexpr std::array<std::uint8_t, 3> kImageBand{0x1B, 0x2A, 0x00};
constexpr std::array<std::uint8_t, 3> kImageRuns{0x1B, 0x2A, 0x43};
constexpr std::array<std::uint8_t, 2> kUnicodeText{0x1C, 0x55};

// A character's position here is the position of its pattern in kCode39Modules, so the two must
// change together. The last, "*", is the start and stop symbol.
constexpr std::string_view kCode39Characters = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%*";
constexpr std::array<std::string_view, kCode39Characters.size()> kCode39Modules{
    "101001101101", "110100101011", "101100101011", "110110010101", "101001101011", "110100110101", "101100110101",
    "101001011011", "110100101101", "101100101101", "110101001011", "101101001011", "110110100101", "101011001011",
    "110101100101", "101101100101", "101010011011", "110101001101", "101101001101", "101011001101", "110101010011",
    "101101010011", "110110101001", "101011010011", "110101101001", "101101101001", "101010110011", "110101011001",
    "101101011001", "101011011001", "110010101011", "100110101011", "110011010101", "100101101011", "110010110101",
    "100110110101", "100101011011", "110010101101", "100110101101", "100100100101", "100100101001", "100101001001",
    "101001001001", "100101101101"};

/// The widths of bar, space, bar, space, bar and space of the values 0 to 102. Set B has the blank at 0 and "~" at 94;
/// the rest occur only as check symbols.
constexpr std::array<std::string_view, 103> kCode128Widths{
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111", "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112", "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131"};
constexpr std::size_t kCode128StartValue = 104;
constexpr std::string_view kCode128Start = "11010010000";
constexpr std::string_view kCode128Stop = "1100011101011";

// The widths alternate, beginning with a bar: value 0, "212222", becomes 11011001100. A symbol is
// 11 modules wide.
std::string code128Modules(std::size_t value) {
  std::string modules;
  bool isBar = true;
  for (const char width : kCode128Widths[value]) {
    modules.append(width - '0', isBar ? '1' : '0');
    isBar = !isBar;
  }
  return modules;
}

// Shorter bar codes get wider modules: 128 modules fill the 384 dots at 3 each, and 189 take 378
// at 2. What is still too wide at one dot is turned away by bitStringToByteString.
std::size_t dotsPerModule(std::size_t modules) {
  constexpr std::size_t kMostAtThreeDots = 128;
  constexpr std::size_t kMostAtTwoDots = 189;
  if (modules <= kMostAtThreeDots) return 3;
  return modules <= kMostAtTwoDots ? 2 : 1;
}

/// What lies outside the picture, or beyond the end of its pixels, is white.
bool isBlack(const platform::Image& image, std::size_t x, std::size_t y, int threshold) {
  constexpr int kLeastAlpha = 50;
  constexpr std::size_t kSize = platform::Image::kBytesPerPixel;
  const auto pixel = slice(image.pixels, (y * image.width + x) * kSize, kSize);
  // The pixels may run on past the stated height, so the row is checked on its own. The caller
  // must keep x below the width.
  if (!pixel || y >= image.height) return false;
  // The division drops the fraction: with a threshold of 150, colours adding up to 449 print and
  // 450 stay white.
  return (*pixel)[3] >= kLeastAlpha && ((*pixel)[0] + (*pixel)[1] + (*pixel)[2]) / 3 < threshold;
}

void writeRun(ByteWriter& command, std::size_t length) {
  constexpr std::size_t kLongestRun = 255;
  // A length is one byte, so a longer run is broken by an empty run of the other colour: 300
  // becomes 255, 0, 45. One break is enough, since a row has at most 384 dots.
  if (length > kLongestRun) {
    command.u8(kLongestRun).u8(0);
    length -= kLongestRun;
  }
  command.u8(length);
}

tl::unexpected<Fault> invalid(std::string_view reason) {
  return refuse(GlobalEmvEnum::invalidInput, "ErrorType_InvalidInput - " + std::string(reason));
}

tl::unexpected<Fault> tooWide() { return invalid("Maximum image width is 384 pixel."); }

}  // namespace

std::string asciiStringToBitString_Code39(std::string_view text) {
  constexpr std::string_view kGap = "00";
  constexpr std::string_view kStartAndStop = kCode39Modules.back();
  std::string modules = std::string(kStartAndStop).append(kGap);
  for (const char character : text) {
    const std::size_t symbol = kCode39Characters.find(character);
    // A gap follows the start and each character, so n characters take 26 + 14n modules: 25 fit
    // the paper with 376, while 26 need 390.
    if (symbol != std::string_view::npos) modules.append(kCode39Modules[symbol]).append(kGap);
  }
  return modules.append(kStartAndStop);
}

std::string asciiStringToBitString_Code128(std::string_view text, std::string_view codeSet) {
  std::string modules(kCode128Start);
  if (codeSet != "B") return modules.append(kCode128Stop);
  std::size_t sum = kCode128StartValue;
  std::size_t position = 0;
  for (const char character : text) {
    if (character < ' ' || character > '~') continue;
    const std::size_t value = character - ' ';
    modules += code128Modules(value);
    // The weight is the place among the characters drawn, so one left out must not advance it. For
    // "AB" the sum is 104 + 33 + 2 * 34 = 205, and 205 mod 103 gives check symbol 102.
    sum += value * ++position;
  }
  return modules.append(code128Modules(sum % kCode128Widths.size())).append(kCode128Stop);
}

std::string bitStringToByteString(std::string_view modules) {
  const std::string bits = replaceAll(modules, " ", "");
  std::string dots;
  for (const char bit : bits) dots.append(dotsPerModule(bits.size()), bit);
  if (dots.size() > kPaperWidth) return {};
  Bytes bitmap;
  for (std::size_t first = 0; first < dots.size(); first += kDotsPerByte) {
    bitmap.push_back(convertBitStringToUnsignedChar(dots.substr(first, kDotsPerByte)));
  }
  return toHexUpper(bitmap);
}

Checked<std::string> getBarcodeCommand(const Value& barcode) {
  constexpr int kDefaultHeight = 40;
  const std::string text = textOf(barcode["barcodeDataString"]).value_or("");
  const auto type = textOf(barcode["barcodeType"]);
  if (type != "39" && type != "128") return invalid("Support barcode code type 39 and 128 only.");
  const auto modules = type == "39" ? asciiStringToBitString_Code39(text) : asciiStringToBitString_Code128(text, "B");
  const Bytes bitmap = hexStringToBytes(bitStringToByteString(modules));
  if (bitmap.empty()) return invalid("Invalid length.");

  ByteWriter command;
  command.bytes(kBarcode).u8(intOf(barcode["barcodeHeight"]).value_or(kDefaultHeight));
  // The width is declared in whole bytes: 124 modules at 3 dots are 372 dots, which take 47 bytes
  // and count as 376.
  command.u16le(bitmap.size() * kDotsPerByte).bytes(bitmap).u8(kLineFeed);
  return toHexUpper(command.view());
}

Checked<std::string> getImageCommand(const platform::Image& image, int threshold) {
  if (image.width > kPaperWidth) return tooWide();
  ByteWriter command;
  // A last band that is not full is filled up with white: 20 rows make three bands, the third with
  // four blank rows.
  for (std::size_t top = 0; top < image.height; top += kDotsPerByte) {
    command.bytes(kImageBand).u16le(image.width);
    for (std::size_t x = 0; x < image.width; ++x) {
      unsigned column = 0;
      // The top row lands in the highest bit, so a column with only its top dot black is 0x80.
      for (std::size_t y = top; y < top + kDotsPerByte; ++y) column = column << 1 | isBlack(image, x, y, threshold);
      command.u8(column);
    }
    command.u8(kLineFeed);
  }
  return toHexUpper(command.view());
}

Checked<std::string> getImageCommandWithCompression(const platform::Image& image, int threshold) {
  if (image.width > kPaperWidth) return tooWide();
  ByteWriter command;
  for (std::size_t y = 0; y < image.height; ++y) {
    command.bytes(kImageRuns).u16le(image.width);
    // Each row opens with a white run, so one that begins black starts with a length of 0. That
    // run leaves x in place and only flips the colour: 4 black dots and 380 white give 0, 4, 255,
    // 0, 125.
    bool isBlackRun = false;
    for (std::size_t x = 0; x < image.width; isBlackRun = !isBlackRun) {
      const std::size_t start = x;
      while (x < image.width && isBlack(image, x, y, threshold) == isBlackRun) ++x;
      writeRun(command, x - start);
    }
    command.u8(kLineFeed);
  }
  return toHexUpper(command.view());
}

std::string getUnicodeCommand(std::string_view text) {
  constexpr char32_t kFirstOfTwoUnits = 0x10000;
  ByteWriter utf16;
  for (const char32_t character : utf8::decode(text)) {
    if (character < kFirstOfTwoUnits) {
      utf16.u16be(character);
    } else {
      // A character beyond 16 bits becomes a surrogate pair: U+1F600 has the offset 0xF600 and
      // gives D83D DE00.
      const char32_t offset = character - kFirstOfTwoUnits;
      utf16.u16be(0xD800 | offset >> 10).u16be(0xDC00 | (offset & 0x3FF));
    }
  }
  // The length has its low byte first, the text's units their high byte first.
  return toHexUpper(ByteWriter{}.bytes(kUnicodeText).u16le(utf16.size()).bytes(utf16.view()).take());
}

}  // namespace tessaro::navok::EmvDevice_PrinterUtility
