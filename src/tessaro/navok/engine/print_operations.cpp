// The operations of a reader with a printer. The reader pulls each receipt piece by piece.

#include <algorithm>

#include "tessaro/navok/engine/emv_device_controller.h"
#include "tessaro/navok/engine/engine.h"
#include "tessaro/navok/engine/operation.h"
#include "tessaro/navok/engine/printer_utility.h"
#include "tessaro/navok/engine/tlv_writer.h"

namespace tessaro::navok {
namespace {

constexpr std::size_t kPieceSize = 512;
/// A piece's index is one byte.
constexpr std::size_t kMaxPieces = 256;

// The last piece takes what is left: 1200 bytes give pieces of 512, 512 and 176. Empty data gives
// no piece at all, which printPieceOperation cannot take.
std::vector<Bytes> cutIntoPieces(ByteView data) {
  std::vector<Bytes> pieces;
  for (std::size_t start = 0; start < data.size(); start += kPieceSize) {
    pieces.push_back(toBytes(data.subspan(start, std::min(kPieceSize, data.size() - start))));
  }
  return pieces;
}

std::string orReport(Engine& engine, const Checked<std::string>& command) {
  if (command) return *command;
  // The command builders run outside perform, so the lock for reporting is taken here, and only on
  // a fault. The caller then gets an empty string.
  const std::lock_guard guard(engine.transport().lock());
  engine.report(command.error());
  return {};
}

}  // namespace

// Needs at least one piece and an index within the list, because the last index and the content
// are worked out before perform looks at the input check. 256 pieces, or 131072 bytes, still pass;
// with one more the last index would not fit its byte.
Operation printPieceOperation(const std::vector<Bytes>& pieces, std::size_t index) {
  TlvWriter writer;
  writer.byte(tag::kPrintPieceIndex, index).byte(tag::kLastPrintPieceIndex, pieces.size() - 1);
  return {.command = Command::HostCmd_SendPrintData_0x8116,
          .input = require(pieces.size() <= kMaxPieces, GlobalEmvEnum::inputValueOutOfRange, kValueOutOfRange),
          .payload = sends(writer.bytes(tag::kReceiptContent, pieces[index]).take()),
          .notOnOldFirmware = "ErrorType_CommandNotAvailable: DarEzude do not support printer function."};
}

void EmvDeviceController::startPrinting(int numberOfReceipts, int printNextDataTimeout) {
  // Only current firmware enters print mode: no other would ever end it.
  const auto payload = [&state = engine_->state, numberOfReceipts, printNextDataTimeout] {
    // Set as the data is built, so a start that the gate refuses leaves the earlier timeout in
    // place.
    state.printNextDataTimeout = printNextDataTimeout;
    return TlvWriter{}
        .byte(tag::kNumberOfReceipts, numberOfReceipts)
        .seconds(tag::kReceiptTimeout, printNextDataTimeout)
        .take();
  };
  perform(*engine_, {.command = Command::HostCmd_StartPrintMode_0x8108, .payload = payload});
}

void EmvDeviceController::sendPrintData(ByteView data) {
  if (data.empty()) return;
  const auto pieces = cutIntoPieces(data);
  Operation firstPiece = printPieceOperation(pieces, 0);
  // Keeps the pieces for the reader's later requests. The lambda holds its own copy, since a
  // parked operation outlives this call. Too many pieces at an open gate are refused before this
  // runs, so the earlier receipt's pieces stay.
  firstPiece.onAccepted = [&state = engine_->state, pieces] { state.printPieces = pieces; };
  perform(*engine_, firstPiece);
}

std::string EmvDeviceController::getBarcodeCommand(const Value& barcode) {
  return orReport(*engine_, EmvDevice_PrinterUtility::getBarcodeCommand(barcode));
}

std::string EmvDeviceController::getImageCommand(const platform::Image& image) {
  return getImageCommand(image, EmvDevice_PrinterUtility::kDefaultThreshold);
}

std::string EmvDeviceController::getImageCommand(const platform::Image& image, int threshold) {
  return orReport(*engine_, EmvDevice_PrinterUtility::getImageCommand(image, threshold));
}

std::string EmvDeviceController::getUnicodeCommand(std::string_view text) {
  return EmvDevice_PrinterUtility::getUnicodeCommand(text);
}

}  // namespace tessaro::navok
