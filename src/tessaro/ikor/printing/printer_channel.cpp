/*
 * Receives receipts as blocks of raster lines and passes them to the delegate on the main thread.
 * processPrintLine takes a message's fields in order and gathers its blocks in one RasterLines, so
 * the delegate's data grows with each block. Two timers act on silence: feedback_ sends the
 * terminal the last line number after a burst, and endOfReceipt_ gives the delegate the line total
 * once the driver has stayed closed.
 */
#include "tessaro/ikor/printing/printer_channel.h"

#include "tessaro/ikor/peer_names.h"
#include "tessaro/ikor/printing/raster_lines.h"

namespace tessaro::ikor {
namespace {

constexpr Tag kPrintLine = 0x60020001;
constexpr Tag kStatusRequest = 0x40002111;
constexpr Tag kDriverState = 0x40002112;
constexpr Tag kLineBlock = 0x40002113;
constexpr Tag kPrintingStatus = 0x40002120;
constexpr std::uint8_t kDriverOpened = 1;
constexpr std::uint8_t kPaperPresent = 1;

/// How long the terminal must be quiet before a burst of lines, or a receipt, counts as over.
constexpr auto kQuietTime = 500ms;

}  // namespace

ICPrinter::ICPrinter() : ICIKORDevice("ICPrinter", kPrinterProtocol, Connects::byItself) {
  messenger().addAction(kPrintLine,
                        {"_processPrintLine:", [this](const Message& message) { processPrintLine(*message); }});
}

std::shared_ptr<ICPrinter> ICPrinter::sharedPrinter() { return sharedInstanceOf<ICPrinter>(); }
std::shared_ptr<ICPrinter> ICPrinter::init() { return start(new ICPrinter); }

void ICPrinter::onAccessoryDisconnect() {
  enter("onAccessoryDisconnect:");
  if (!hasLostTerminal()) return;
  // Lines of a receipt that was cut off must not count towards the next one.
  microlineCount_ = 0;
  ICIKORDevice::onAccessoryDisconnect();
}

void ICPrinter::processPrintLine(const ICTLVTreeElement& message) {
  const Log log = enter("_processPrintLine:");
  RasterLines lines;
  for (const ICTLVTreeElement& field : message.fields()) {
    // Answered at once, so the status does not cover blocks that follow in the same message.
    if (field.identifier() == kStatusRequest) submitPrintingStatus();
    if (field.identifier() == kDriverState) setDriverOpen(field.firstByte() == kDriverOpened, log);
    if (field.identifier() == kLineBlock) receiveBlock(field.data(), lines, log);
  }
}

void ICPrinter::setDriverOpen(bool isOpen, const Log& log) {
  log.debug(isOpen ? "%sPrinter Driver Opened" : "%sPrinter Driver Closed");
  // Reopening within the quiet time cancels the pending end, and the count runs on as one receipt.
  endOfReceipt_.cancel();
  if (!isOpen) endOfReceipt_ = platform::RunLoop::main().postAfter(kQuietTime, whileAlive([this] { endReceipt(); }));
}

void ICPrinter::receiveBlock(ByteView bytes, RasterLines& lines, const Log& log) {
  const auto block = lines.addBlock(bytes);
  if (!block) return;
  if (block->unknownMethod) log.error("%sNot a compression method. Value: {}", *block->unknownMethod);
  // The number is that of the latest block, for the terminal; the count adds up all blocks, for
  // the delegate.
  microlineNumber_ = block->lineNumber;
  microlineCount_ += block->lineCount;
  log.debug("Microline Number: {}", microlineCount_);
  // Each block puts a new timer in place of the last, so a burst gets one answer after its final
  // block.
  feedback_ = platform::RunLoop::main().postAfter(kQuietTime, whileAlive([this] { submitPrintingStatus(); }));
  tellDelegate<ICPrinterDelegate>([&](ICPrinterDelegate& delegate) {
    // Both forms carry the same lines, so a delegate that prints from both would print them twice.
    delegate.receivedPrinterData(lines.data());
    delegate.receivedPrinterData(lines.data(), lines.lineCount());
  });
}

void ICPrinter::submitPrintingStatus() {
  enter("_submitPrintingStatusRegardingLastPrintedLine:andPaperStatus:");
  ICTLVTreeBuilder answer(replyTo(kPrintLine));
  answer.addChildWithTag(kPrintingStatus, ByteWriter{}.u32le(microlineNumber_).u8(kPaperPresent).view());
  messenger().sendTlvBuffer(answer.serializedBuffer());
}

void ICPrinter::endReceipt() {
  enter("_printReceipt");
  // Reset before the delegate is told, so that the next receipt starts from zero.
  const std::uint64_t lines = std::exchange(microlineCount_, 0);
  tellDelegate<ICPrinterDelegate>(
      [lines](ICPrinterDelegate& delegate) { delegate.printingDidEndWithRowNumber(lines); });
}

}  // namespace tessaro::ikor
