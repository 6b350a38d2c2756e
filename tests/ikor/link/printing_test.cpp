/*
 * Tests printing in both directions and signature capture through a simulated terminal, and the
 * image code beneath them. In one direction the terminal sends job commands or raster blocks,
 * which reach the listener as text, images or raster bytes. In the other the application calls the
 * administration channel, and the requests it sends are taken apart by tag. The bitmap and page
 * tests need no terminal traffic and compare pixels directly. Expected bytes are written out by
 * hand, so a change of format shows up here.
 */
#include <fmt/format.h>

#include "terminal_fixture.h"
#include "tessaro/ikor/printing/bitmap_helper.h"
#include "tessaro/ikor/printing/page/bitmap_context.h"
#include "tessaro/ikor/printing/printer_channel.h"
#include "tessaro/ikor/printing/raster_lines.h"

namespace tessaro::ikor {
namespace {

using platform::Image;
using platform::kBlackPixel;
using platform::kWhitePixel;
using platform::TextAlignment;

struct Printer : ChannelListener, ICAdministrationDelegate, ICPrinterDelegate, StyledTextPrinter, PlainTextPrinter {
  void shouldPrintText(const std::string& text, const platform::Font& font, TextAlignment alignment, int xScaling,
                       int yScaling, bool underline, bool bold) override {
    events.push_back(fmt::format("{} {} align{} {}x{} u{:d} b{:d}", text, font.name, int(alignment), xScaling, yScaling,
                                 underline, bold));
  }
  // Both text interfaces are implemented; "plain" would appear among the events if this one were
  // called.
  void shouldPrintText(const std::string&, const platform::Font&, TextAlignment) override {
    events.emplace_back("plain");
  }
  void shouldPrintImage(const Image& image) override { images.push_back(image); }
  void shouldFeedPaperWithLines(std::uint32_t lines) override { events.push_back(fmt::format("feed {}", lines)); }
  void shouldCutPaper() override { events.emplace_back("cut"); }
  void shouldDoSignatureCapture(const ICSignatureCaptureRequest& request) override { capture = request; }
  void signatureTimeoutExceeded() override { events.emplace_back("too slow"); }
  void receivedPrinterData(ByteView data) override { append(raster, data); }
  void receivedPrinterData(ByteView, std::uint64_t lines) override { events.push_back(fmt::format("{} lines", lines)); }
  void printingDidEndWithRowNumber(std::uint64_t lines) override { events.push_back(fmt::format("end {}", lines)); }

  std::vector<Image> images;
  ICSignatureCaptureRequest capture;
  Bytes raster;
};

class Printing : public OpenAdministrationTest<Printer> {
 protected:
  /// Sends a command for job 7, and gives the status that it is answered with.
  int job(std::uint32_t command, std::uint32_t parameter = 0, ByteView payload = {}, std::uint32_t second = 0) {
    // Command tag and job number, 8 bytes in all. The 16-byte reply must repeat them, and the
    // status is read from the byte that follows.
    const Bytes head = ByteWriter{}.u32le(0x40003500 + command).u32le(7).take();
    terminalSends(
        Node::bytes(0x60010006, ByteWriter{}.bytes(head).u32le(parameter).u32le(second).bytes(payload).view()));
    const Node reply = sent().at(0);
    EXPECT_TRUE(reply.tag == 0x61010006 && reply.value.size() == 16 && startsWith(reply.value, head));
    return reply.value.at(8);
  }

  void askForSignature(int withholdsBitmap) {
    terminalSends(Node::message(0x60020002, {Node::number(0x40002142, 320, 2), Node::number(0x40002144, 30, 2),
                                             Node::number(0x40002145, withholdsBitmap, 2)}));
  }
};

// The values are added to 0x40003500, so the order matters and 5 is left out: cut is 11 and gives
// 0x4000350B.
enum JobCommand { open, close, text, image, feed, intensity = 6, font, charset, justify, mode, cut };

TEST_F(Printing, TheTerminalPrintsAJobThroughTheApplication) {
  EXPECT_EQ(job(open), 0);
  job(text, 0, asBytes("Total"));
  for (const auto& [command, value] :
       {std::pair{font, 57}, {font, 58}, {justify, 0}, {mode, 0x94}, {intensity, 129}, {charset, 10}}) {
    EXPECT_EQ(job(command, value), 0);
  }
  // Bytes are read in the character set chosen last: four letters under 10, and under 8 two bytes
  // make one character. Font, alignment and scaling stay in force between texts.
  job(text, 0, hex("A3F364BC"));
  job(charset, 8);
  job(text, 0, hex("B1DF"));
  // Two rows of 16 dots, highest bit first, 1 for black: 8000 sets the first dot of the upper row
  // and 0001 the last dot of the lower.
  job(image, 16, hex("80000001"), 2);
  // 0x10000 * 0x10000 is 2^32, which wraps to 0 in 32 bits. The command is answered with 0, but no
  // image reaches the listener.
  EXPECT_EQ(job(image, 0x10000, hex("80000001"), 0x10000), 0);
  job(feed, 3);
  job(cut);
  EXPECT_EQ(job(close), 0);
  EXPECT_EQ(job(cut), 1);
  // One byte short of the 16 that come before a payload, so there is no reply.
  terminalSends(Node::bytes(0x60010006, Bytes(15)));
  EXPECT_THAT(sent(), IsEmpty());

  EXPECT_THAT(listener->events, ElementsAre("Total Verdana align0 1x1 u0 b0", "Łódź Zapinfo align1 4x2 u1 b1",
                                            "円 Zapinfo align1 4x2 u1 b1", "feed 3", "cut"));
  Image expected = Image::filled(16, 2, kWhitePixel);
  expected.setPixel(0, 0, kBlackPixel);
  expected.setPixel(15, 1, kBlackPixel);
  EXPECT_TRUE(listener->images == std::vector{expected});
}

TEST_F(Printing, ARasterReceiptArrivesInAllThreeMethodsAndEndsOnce) {
  const auto printer = ICPrinter::sharedPrinter();
  printer->setDelegate(listener);
  const auto print = [this](std::vector<Node> fields, platform::Duration pause) {
    terminal.sendMessage(Terminal::kPrinter, Node::message(0x60020001, fields));
    runFor(pause);
  };
  // Numbers are little-endian: block 5, 32 dots wide, two records. Kind 00 holds a whole row, here
  // repeated twice. Kind 01 fills bytes 1 up to but not including 2, giving 00AA0000. Together
  // they make 3 lines.
  print({Node::bytes(0x40002113, hex("05000000 2000 0200  0200 00 11223344  0100 01 0102 AA"))}, 200ms);
  // Kind 02 holds runs, with the top bit for black and the rest for the length: 88 08 gives FF 00,
  // and 83 05 gives E0. Kind 07 adds no line. The one acknowledgement expected names block 9, and
  // the end reports 3 + 2 lines.
  print({Node::bytes(0x40002113, hex("09000000 2000 0300  0100 02 02 8808  0100 02 02 8305  0100 07 00")),
         Node::number(0x40002112, 0)},
        300ms);
  print({Node::number(0x40002112, 1)}, 5s);
  print({Node::number(0x40002112, 0)}, 5s);

  EXPECT_EQ(listener->raster, hex("11223344 11223344 00AA0000 FF00 E0"));
  EXPECT_THAT(listener->events, ElementsAre("3 lines", "2 lines", "end 5"));
  EXPECT_THAT(terminal.messages(Terminal::kPrinter),
              ElementsAre(Node::message(0x61020001, {Node::bytes(0x40002120, hex("09000000 01"))})));
}

TEST(RasterLines, RefusesRecordsThatDoNotFitAndBoundsItsOutput) {
  RasterLines lines;
  // The rows are 16 dots, or 2 bytes, wide. In turn: a whole row with one byte, a range that ends
  // before it starts, a run of 17 dots, and 5 runs announced with one present.
  for (const char* record : {"0100 00 11", "0100 01 0201", "0100 02 01 91", "0100 02 05 81"}) {
    EXPECT_EQ(lines.addBlock(hex(std::string("00000000 1000 0100") + record))->lineCount, 0U) << record;
  }
  // 65535 dots take 8192 bytes, and the row is repeated 65535 times. The 16 MiB limit leaves room
  // for 2048 such rows, so the second block adds nothing.
  const Bytes huge = ByteWriter{}.bytes(hex("00000000 FFFF 0100 FFFF 00")).fill(1, 8192).take();
  lines.addBlock(huge);
  lines.addBlock(huge);
  EXPECT_EQ(lines.data().size(), 16U << 20);
  EXPECT_EQ(lines.lineCount(), 2048U);
}

TEST_F(Printing, TheTerminalGetsTheSignatureOrTheReasonWhyNot) {
  const auto status = [](int value) { return Node::number(0x40002150, value); };
  Image signature = Image::filled(10, 2, platform::kClearPixel);
  signature.setPixel(0, 0, kBlackPixel);
  askForSignature(0);
  EXPECT_EQ(listener->capture, (ICSignatureCaptureRequest{.width = 320, .timeout = 30}));
  EXPECT_TRUE(admin->submitSignatureWithImage(signature));
  // Runs well past the 30-second limit to show that a submitted signature stops the timer.
  runFor(1min);
  // Clear pixels become white. Rows are stored bottom first: FFC0 is ten white dots, and 7FC0 has
  // the black one in front.
  const Bytes file =
      hex("424D 42000000 00000000 3E000000 28000000 0A000000 02000000 0100 0100 00000000 04000000"
          "0A000000 02000000 02000000 00000000 00000000 FFFFFF00 FFC0 7FC0");
  EXPECT_THAT(sent(), ElementsAre(Node::message(0x61020002, {status(0), Node::bytes(0x40002151, file)})));

  askForSignature(1);
  EXPECT_TRUE(admin->submitSignatureWithImage(signature));
  EXPECT_FALSE(admin->submitSignatureWithImage(Image{}));
  EXPECT_THAT(sent(), ElementsAre(Node::message(0x61020002, {status(0)}), Node::message(0x61020002, {status(1)})));

  askForSignature(0);
  runFor(29s);
  EXPECT_THAT(sent(), IsEmpty());
  runFor(1s);
  EXPECT_THAT(sent(), ElementsAre(Node::message(0x61020002, {status(3)})));
  EXPECT_THAT(listener->events, ElementsAre("too slow"));
}

TEST_F(Printing, TheApplicationPrintsOnTheTerminal) {
  const Image logo = Image::filled(8, 1, kBlackPixel);
  EXPECT_EQ(admin->iBPPrintText(""), iBPResult_INVALID_ARGUMENT);
  EXPECT_EQ(admin->iBPPrintText(std::string(513, 'x')), iBPResult_TEXT_TOO_LONG);
  EXPECT_EQ(admin->iBPPrintBitmap(std::nullopt), iBPResult_INVALID_ARGUMENT);
  EXPECT_EQ(admin->iBPPrintBitmap(Image{}), iBPResult_BITMAP_CONVERSION_FAILED);
  EXPECT_EQ(admin->iBPStoreLogoWithName("abc", logo), iBPResult_BAD_LOGO_NAME_LENGTH);
  EXPECT_EQ(admin->iBPPrintLogoWithName("abcdefghi"), iBPResult_BAD_LOGO_NAME_LENGTH);
  EXPECT_THAT(sent(), IsEmpty());

  // A braced list is evaluated from left to right, so the requests go out in this order and can be
  // checked by index.
  for (const iBPResult result :
       {admin->iBPOpenPrinter(), admin->iBPPrintText("5€ 円"),
        admin->iBPPrintBitmap(logo, {8, 1}, TextAlignment::right, false), admin->iBPStoreLogoWithName("shop", logo),
        admin->iBPPrintLogoWithName("shop"), admin->iBPClosePrinter()}) {
    EXPECT_EQ(result, iBPResult_OK);
  }
  const std::vector<Node> requests = sent();
  ASSERT_EQ(requests.size(), 6U);
  // The euro sign fits the single-byte encoding; the last character does not and becomes a
  // question mark, 3F.
  EXPECT_EQ(requests[1].valueOf(0x40002110), hex("35 A4 20 3F"));
  const Bytes bitmap = requests[2].valueOf(0x40002301);
  // After 62 bytes of headers and palette comes one row of 384 dots, 48 bytes. Right alignment
  // puts the 8 black dots in the last one.
  EXPECT_EQ(Bytes(bitmap.begin() + 62, bitmap.end()), ByteWriter{}.fill(0xFF, 47).u8(0).take());
  EXPECT_TRUE(requests[2].find(0x40002302));
  EXPECT_EQ(requests[3].valueOf(0x40002602).size(), 63U);
  EXPECT_EQ(toText(requests[4].valueOf(0x40002700)), "SHOP");
}

TEST_F(Printing, ThePrintersFailuresAreToldApart) {
  for (const auto& [flags, code] : {std::pair{0, 0}, {2, 1}, {0x60, 4}, {0xA0, 10}, {0x90, 11}, {0x10, 9}}) {
    answer(0x60010024, {Node::number(0x40002810, flags)});
    EXPECT_EQ(admin->iBPGetPrinterStatus(), iBPResult{code});
  }
  // Three answers that must not pass as success: a non-zero result, a zero under another tag, and
  // a result without a value.
  for (const Node& field : {Node::number(0x40002120, 1), Node::number(0x40002121, 0), Node{0x40002120}}) {
    answer(0x60020001, {field});
    EXPECT_EQ(admin->iBPPrintText("x"), iBPResult_KO);
  }
  terminal.setSilent(true);
  EXPECT_EQ(admin->iBPPrintText("x"), iBPResult_TIMEOUT);
  EXPECT_EQ(elapsed(), 15s);

  // The call blocks, so it needs its own thread while the terminal is unplugged. It must end with
  // the disconnection code and not as a time-out.
  const platform::Thread cashier("cashier",
                                 [&] { EXPECT_EQ(admin->iBPPrintText("x"), iBPResult_COMPANION_NOT_DETECTED); });
  runFor(1s);
  terminal.unplug();
  settle();
  EXPECT_THAT(listener->events, ElementsAre("disconnect"));
  EXPECT_THAT(listener->log.get(), HasSubstr("Print Text Failed: Companion Disconnected"));
  EXPECT_EQ(admin->iBPOpenPrinter(), iBPResult_COMPANION_NOT_DETECTED);
}

using Bitmaps = sim::SimulatedTest;

TEST_F(Bitmaps, ScalingKeepsProportionsAndOnlyTheLeftMargin) {
  const auto black = [](std::size_t width, std::size_t height) { return Image::filled(width, height, kBlackPixel); };
  EXPECT_TRUE(iBPHelper::scaleToFit(black(600, 300)) == black(384, 192));
  EXPECT_TRUE(iBPHelper::scaleToFit(black(200, 100)) == black(200, 100));
  // Height sets the factor: 1024 / 2000 makes 200 into 102.4, which is rounded up.
  EXPECT_EQ(iBPHelper::sizeOf(*iBPHelper::scaleToFit(black(200, 2000), {384, 1024}, {})), (platform::Size{103, 1024}));
  // Given a size, the image is enlarged to 184 by 20. Centring in 384 dots adds (384 - 184) / 2 =
  // 100 on the left and nothing on the right, hence 284.
  const Image centred = *iBPHelper::scaleToFit(black(92, 10), {184, 100}, TextAlignment::center);
  EXPECT_EQ(iBPHelper::sizeOf(centred), (platform::Size{284, 20}));
  EXPECT_EQ(centred.pixel(99, 0), kWhitePixel);
  EXPECT_EQ(centred.pixel(100, 0), kBlackPixel);
}

TEST_F(Bitmaps, DitheringSpreadsTheErrorButNotBelowTheFirstColumn) {
  // The first 100 becomes 0 and passes 7/16 on, so the second reaches about 144 and turns white.
  // Its negative error then pulls the third down to about 51.
  EXPECT_EQ(iBPHelper::applyFloydSteinbergErrorDiffusion({4, 1, Bytes(4, 100)}).levels, (Bytes{0, 255, 0, 0}));
  // Passing 5/16 of the error straight down would lift the second row to about 167, and so to
  // white.
  EXPECT_EQ(iBPHelper::applyFloydSteinbergErrorDiffusion({1, 3, Bytes(3, 127)}).levels, Bytes(3, 0));
  // The second column does pass 3/16 down to the left: 110 + 18.75 turns white.
  EXPECT_EQ(iBPHelper::applyFloydSteinbergErrorDiffusion({2, 2, {0, 100, 110, 160}}).levels, (Bytes{0, 0, 255, 255}));
}

TEST_F(Bitmaps, APageStacksTextAndPictures) {
  iBPBitmapContext page(200, 150);
  EXPECT_FALSE(page.getImage());
  page.alignment = TextAlignment::right;
  page.lineFeed();
  // Scaled to 40 by 20 and set against the right edge, from column 160. The line feed took 10
  // rows, so the position becomes 30.
  page.drawBitmapWithImage(Image::filled(2, 1, kBlackPixel), {40, 40});
  EXPECT_EQ(page.drawingPosition(), 30);
  const Image top = page.getImage().value();
  EXPECT_EQ(top.pixel(160, 10), kBlackPixel);
  EXPECT_EQ(top.pixel(159, 10), kWhitePixel);
  EXPECT_EQ(top.pixel(160, 9), kWhitePixel);

  page.drawText("TOTAL");
  const auto line = platform::GreyImage::from(page.getImageAt(30, 100).value());
  EXPECT_NEAR(double(line.height), 14, 3);
  std::size_t leftmostInk = line.width;
  for (std::size_t index = 0; index < line.levels.size(); ++index) {
    if (line.levels[index] < 128) leftmostInk = std::min(leftmostInk, index % line.width);
  }
  EXPECT_NEAR(double(leftmostInk), 165, 12);

  // Drawing below the page leaves it 150 rows high: from row 100 there are 50 left, and from row
  // 150 none.
  page.vPosition = 400;
  page.drawText("beyond the page");
  EXPECT_EQ(page.getImageAt(100, 80)->height, 50U);
  EXPECT_FALSE(page.getImageAt(150, 80));
}

}  // namespace
}  // namespace tessaro::ikor
