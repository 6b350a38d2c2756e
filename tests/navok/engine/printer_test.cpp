/*
 * Turns bar codes, images and text into hexadecimal printer commands and compares them with known
 * bytes or with what outside tools make of them. Bar codes are drawn back into pictures, saved in
 * the sandbox and read by zbarimg; text is checked against iconv. Both tools have to be installed.
 */
#include <fmt/format.h>

#include "sim/kit/fixture.h"
#include "tessaro/core/encoding.h"
#include "tessaro/navok/engine/printer_utility.h"
#include "tessaro/platform/device/files.h"

namespace tessaro::navok {
namespace {

using namespace EmvDevice_PrinterUtility;
using platform::Image;

using Printer = sim::RealClockTest;

Checked<std::string> barcode(std::string_view type, std::string_view text) {
  return getBarcodeCommand(Value::Map{{"barcodeType", type}, {"barcodeDataString", text}});
}

/// The bar code on paper, with a margin.
Image printed(const std::string& command) {
  constexpr std::size_t kMargin = 40;
  const Bytes bytes = *fromHex(command);
  // Six header bytes stand before the bitmap and a line feed after it, so a command needs at least
  // 7 bytes.
  const auto bitmap = ByteView(bytes).subspan(6, bytes.size() - 7);
  Image paper = Image::filled(bitmap.size() * 8 + 2 * kMargin, 8, platform::kWhitePixel);
  for (std::size_t x = 0; x < bitmap.size() * 8; ++x) {
    // The leftmost dot is the top bit of its byte; a clear bit skips the column.
    for (std::size_t y = 0; y < paper.height && (bitmap[x / 8] << x % 8 & 0x80); ++y)
      paper.setPixel(kMargin + x, y, platform::kBlackPixel);
  }
  return paper;
}

TEST_F(Printer, AScannerReadsEverySymbolOfBothBarCodes) {
  std::vector<std::pair<std::string, std::string>> codes{
      {"39", "0123456789A"}, {"39", "BCDEFGHIJKL"}, {"39", "MNOPQRSTUVW"}, {"39", "XYZ-. $/+%"}};
  for (char character = ' '; character <= '~'; ++character) codes.emplace_back("128", std::string{'!', character, '!'});
  // "!" has the value 1, so these give the check symbols 95 to 102, which no character has.
  for (char character = 'z'; character <= '}'; ++character) {
    // Start code 104, z as 90 and ! at weight 4 add up to 198, or 95 modulo 103; the line below
    // gets 202, so 99.
    codes.emplace_back("128", std::string{character, ' ', ' ', '!'});
    codes.emplace_back("128", std::string{character, ' ', ' ', '"'});
  }

  std::string files;
  std::string expected;
  for (const auto& [type, text] : codes) {
    const auto path = sandbox.root() / fmt::format("{}.png", files.size());
    ASSERT_TRUE(platform::writeFile(path, *platform::toPng(printed(*barcode(type, text)))));
    files += " " + path.string();
    expected += fmt::format("CODE-{}:{}\n", type, text);
  }
  EXPECT_EQ(sim::runCommand("zbarimg --quiet --nodbus" + files).output, expected);
}

TEST_F(Printer, ABarCodeIsAsWideAsThePaperAllows) {
  const Value tall = Value::Map{{"barcodeType", "39"}, {"barcodeDataString", "a0"}, {"barcodeHeight", 300}};
  // The a leaves no bars: start, 0 and stop at 36 dots and two gaps of 6 make 120 dots, hence 78
  // 00.
  EXPECT_EQ(*getBarcodeCommand(tall), "1D6B212C7800E071F8FC7038E07E3F1C0E071F8FC70A");
  // Three dots a bit just fit: 128 * 3 = 384. With 129 bits it is two, 258 dots padded to 264.
  EXPECT_EQ(bitStringToByteString(std::string(128, '1')).size() * 4, 384U);
  EXPECT_EQ(bitStringToByteString(std::string(129, '1')).size() * 4, 264U);
  EXPECT_EQ(bitStringToByteString(std::string(190, '1')).size() * 4, 192U);
  // 34 symbols of 11 modules and a stop of 13 make 387, too wide even at one dot each.
  EXPECT_EQ(barcode("128", std::string(32, 'A')).error().message, "ErrorType_InvalidInput - Invalid length.");
}

TEST_F(Printer, ImagesAreCodedInBandsOrInRuns) {
  Image image = Image::filled(2, 10, platform::kWhitePixel);
  image.setPixel(0, 0, platform::Pixel::grey(149));
  image.setPixel(0, 1, platform::Pixel::grey(150));
  image.setPixel(1, 2, {0, 0, 0, 49});
  image.setPixel(1, 7, {0, 0, 0, 50});
  image.setPixel(1, 9, platform::kBlackPixel);
  // Ten rows take two bands of 8, top row in the high bit. Grey 149 and alpha 50 print; grey 150
  // and alpha 49 do not.
  EXPECT_EQ(*fromHex(*getImageCommand(image, kDefaultThreshold)), sim::hex("1B2A00 0200 8001 0A  1B2A00 0200 0040 0A"));

  Image bar = Image::filled(300, 2, platform::kBlackPixel);
  bar.pixels.resize(302 * Image::kBytesPerPixel);
  // Runs alternate from white to black and hold at most 255: 300 black dots are 0, 255, 0, 45. The
  // pixels cut off above count as white, 298 = 255 + 43.
  EXPECT_EQ(*fromHex(*getImageCommandWithCompression(bar)),
            sim::hex("1B2A43 2C01 00FF002D 0A  1B2A43 2C01 0002FF002B 0A"));

  EXPECT_EQ(*getImageCommand(Image::filled(384, 0, {}), kDefaultThreshold), "");
  EXPECT_EQ(getImageCommandWithCompression(Image::filled(385, 1, {})).error().message,
            "ErrorType_InvalidInput - Maximum image width is 384 pixel.");
}

TEST_F(Printer, TextIsUtf16WhateverItHolds) {
  const std::string text = "A\\u0042 é€😀\\u";
  const std::string utf16 = sim::runCommand("iconv -f UTF-8 -t UTF-16BE", text).output;
  // Escapes stay as typed, and the emoji takes two units: 14 units, 28 bytes, 1C.
  EXPECT_EQ(getUnicodeCommand(text), fmt::format("1C55{:02X}00{}", utf16.size(), toHexUpper(asBytes(utf16))));
}

}  // namespace
}  // namespace tessaro::navok
