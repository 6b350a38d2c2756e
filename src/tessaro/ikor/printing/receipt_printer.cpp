/*
 * Turns each printing operation into one tagged request and waits for its answer. An operation
 * first asks begin() whether the channel is open, then checks and encodes its arguments, and
 * leaves the exchange to perform(), which sends the fields and maps the reply to a result. What
 * differs between operations on the wire, such as tags, timeout and log titles, sits in a table of
 * constants. No printer state is kept between calls, so a refused argument costs no traffic.
 */
#include "tessaro/ikor/printing/receipt_printer.h"

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/ikor/printing/bitmap_helper.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/documents/charset.h"

namespace tessaro::ikor {
namespace {

constexpr std::string_view kOwner = "ICAdministration(iBP)";

// perform() works from this description alone, so a new operation needs an entry here and its list
// of fields. It must also join the list in the constructor.
struct PrinterCommand {
  Tag request = 0;
  /// Further fields have the tags that follow.
  Tag firstField = 0;
  Tag statusField = 0;
  std::chrono::seconds timeout;
  std::string_view handler;
  /// Begins each of its log lines.
  std::string_view title;
};

constexpr PrinterCommand kOpen{0x60010020, 0x40002400, 0x40002410, 15s, "_iBTOpenPrinterCallback:", "Printer Open"};
constexpr PrinterCommand kClose{0x60010021, 0x40002500, 0x40002510, 15s, "_iBTClosePrinterCallback:", "Printer Close"};
constexpr PrinterCommand kText{0x60020001, 0x40002110, 0x40002120, 15s, "_iBTPrintTextCallback:", "Print Text"};
constexpr PrinterCommand kBitmap{0x6001000A, 0x40002300, 0x40002310, 30s, "_iBTPrintBitmapCallback:", "Print Bitmap"};
constexpr PrinterCommand kStoreLogo{0x60010022, 0x40002600, 0x40002610, 30s, "_iBTStoreLogoCallback:", "Store Logo"};
constexpr PrinterCommand kPrintLogo{0x60010023, 0x40002700, 0x40002710, 20s, "_iBTPrintLogoCallback:", "Print Logo"};
constexpr PrinterCommand kStatus{
    0x60010024, 0x40002800, 0x40002810, 10s, "_iBTGetPrinterStatusCallback:", "Printer Status"};

constexpr std::uint32_t kMonochrome = 1;
// Text and logo names are measured in UTF-16 units, not in the bytes of the UTF-8 string or of the
// encoded field.
constexpr std::size_t kMaxTextLength = 512;
constexpr std::size_t kMinLogoNameLength = 4;
constexpr std::size_t kMaxLogoNameLength = 8;
constexpr std::string_view kBadLogoName = "%s Bad logo name length [must be between 4 and 8 characters]";

struct PrinterState {
  std::uint8_t flag;
  iBPResult result;
  std::string_view name;
};
/// The first whose flag is set counts.
constexpr PrinterState kFaults[]{
    {0x40, iBPResult_PRINTER_NOT_CONNECTED, "iBPResult_PRINTER_NOT_CONNECTED"},
    {0x20, iBPResult_PAPER_OUT, "iBPResult_PAPER_OUT"},
    {0x80, iBPResult_PRINTER_LOW_BATT, "iBPResult_PRINTER_LOW_BATT"},
    {0x10, iBPResult_PRINTING_ERROR, "iBPResult_PRINTING_ERROR"},
    {0xFF, iBPResult_KO, "iBPResult_KO"},
};

// The order of the table is the priority: flags 0xA0 report paper out, because 0x20 is tested
// before 0x80. The last entry matches whatever bit remains, so 0x01 gives KO and only zero gives
// OK.
PrinterState stateFor(std::uint8_t flags) {
  for (const PrinterState& fault : kFaults) {
    if (flags & fault.flag) return fault;
  }
  return {0, iBPResult_OK, "iBPResult_OK"};
}

Bytes integer(std::uint32_t value) { return ByteWriter{}.u32le(value).take(); }

iBPResult refuse(const Log& log, std::string_view line, iBPResult result) {
  log.error(line);
  return result;
}

// A character outside the basic plane counts as two, so two such characters already reach the
// minimum of four.
bool isLogoName(std::string_view name) {
  const std::size_t length = utf8::utf16Length(name);
  return length >= kMinLogoNameLength && length <= kMaxLogoNameLength;
}

/// The terminal takes as many bytes as the name has characters.
Bytes encodeLogoName(std::string_view name) { return toBytes(toUpper(name).substr(0, utf8::utf16Length(name))); }

std::optional<Bytes> toBitmapFile(const std::optional<platform::Image>& scaled) {
  return scaled ? iBPHelper::convertBitmapToMonochrome(*scaled) : std::nullopt;
}

// Fields are numbered by position, so their order in the vector is part of the protocol. For a
// stored logo, the name goes out as 0x40002600, the format as 0x40002601 and the picture as
// 0x40002602.
iBPResult perform(const CommandPort& port, const PrinterCommand& command, const std::vector<Bytes>& fields) {
  ICTLVTreeBuilder request(command.request);
  Tag tag = command.firstField;
  for (const Bytes& field : fields) request.addChildWithTag(tag++, field);
  // Braces evaluate from left to right, so the handler's log is entered only after the wait for
  // the reply has ended.
  const Reply reply{
      port.messenger().writeCommandWithData(request.serializedBuffer(), command.timeout, replyTo(command.request)),
      Log::enter(port.channel(), kOwner, command.handler)};

  if (!reply.message) {
    // Asked after the wait, so that a terminal lost in the meantime is reported as disconnected
    // and not as a timeout.
    const bool isAttached = Terminals::isAvailable();
    reply.log.error(isAttached ? "%s {} TIMEOUT" : "%s {} Failed: Companion Disconnected", command.title);
    return isAttached ? iBPResult_TIMEOUT : iBPResult_COMPANION_NOT_DETECTED;
  }
  const auto status = reply.status({command.statusField, "%s Tag Not Found: {:x}"});
  if (!status) return iBPResult_KO;
  // Here the status byte is a set of fault flags rather than a success code. It must be handled
  // before the test for nonzero below, which would turn paper out into a plain KO.
  if (command.request == kStatus.request) {
    const PrinterState state = stateFor(*status);
    Log::enter(port.channel(), kOwner, "_internal2iBPResultPrinterStatus:").info("%s Printer Status: {}", state.name);
    return state.result;
  }
  if (*status != 0) {
    reply.log.error("%s {} KO", command.title);
    return iBPResult_KO;
  }
  reply.log.info("%s {} OK", command.title);
  return iBPResult_OK;
}

}  // namespace

// Declares every request tag with its handler name before an operation can use the port.
ReceiptPrinter::ReceiptPrinter(CommandPort port) : port_(port) {
  for (const PrinterCommand& command : {kOpen, kClose, kText, kBitmap, kStoreLogo, kPrintLogo, kStatus}) {
    port_.declare({command.request, command.handler});
  }
}

// The operation is logged even when the channel is closed. The returned log serves the argument
// checks; perform() enters its own.
std::optional<Log> ReceiptPrinter::begin(std::string_view operation) {
  const Log log = Log::enter(port_.channel(), kOwner, operation);
  if (port_.channel().isAvailable()) return log;
  log.info("%s Companion Not Detected");
  return std::nullopt;
}

// Opening, closing and asking for the status take no arguments, yet each sends one field holding a
// zero of four bytes.
iBPResult ReceiptPrinter::open() {
  return begin("iBPOpenPrinter") ? perform(port_, kOpen, {integer(0)}) : iBPResult_COMPANION_NOT_DETECTED;
}

iBPResult ReceiptPrinter::close() {
  return begin("iBPClosePrinter") ? perform(port_, kClose, {integer(0)}) : iBPResult_COMPANION_NOT_DETECTED;
}

iBPResult ReceiptPrinter::status() {
  return begin("iBPGetPrinterStatus") ? perform(port_, kStatus, {integer(0)}) : iBPResult_COMPANION_NOT_DETECTED;
}

iBPResult ReceiptPrinter::printText(std::string_view text) {
  const auto log = begin("iBPPrintText:");
  if (!log) return iBPResult_COMPANION_NOT_DETECTED;
  if (text.empty()) return refuse(*log, "%s Invalid Text", iBPResult_INVALID_ARGUMENT);
  // 512 units pass and 513 are refused. The limit is tested before the encoding, so it does not
  // depend on how characters are replaced there.
  if (utf8::utf16Length(text) > kMaxTextLength) {
    return refuse(*log, "%s Text longer than the maximum authorized length.", iBPResult_TEXT_TOO_LONG);
  }
  // Written before the exchange, so the text shows on the console even if printing then fails.
  platform::console::write(text);
  return perform(port_, kText, {platform::encodeTextLossy(text, platform::Charset::latin9)});
}

iBPResult ReceiptPrinter::printBitmap(const std::optional<platform::Image>& image, platform::Size size,
                                      platform::TextAlignment alignment, bool lastBitmap) {
  const auto log = begin("iBPPrintBitmap:size:alignment:lastBitmap:");
  if (!log) return iBPResult_COMPANION_NOT_DETECTED;
  if (!image) return refuse(*log, "%s Invalid Bitmap", iBPResult_INVALID_ARGUMENT);
  // A failed scaling passes through toBitmapFile() as an empty value, so both steps end in the
  // same conversion error.
  const auto bitmap = toBitmapFile(iBPHelper::scaleToFit(*image, size, alignment));
  if (!bitmap) return refuse(*log, "%s Failed to convert bitmap", iBPResult_BITMAP_CONVERSION_FAILED);

  std::vector<Bytes> fields{integer(kMonochrome), *bitmap};
  // The mere presence of the third field says that more bitmaps follow.
  if (!lastBitmap) fields.push_back(integer(0));
  return perform(port_, kBitmap, fields);
}

iBPResult ReceiptPrinter::storeLogo(std::optional<std::string_view> name, const std::optional<platform::Image>& image) {
  const auto log = begin("iBPStoreLogoWithName:andImage:");
  if (!log) return iBPResult_COMPANION_NOT_DETECTED;
  if (!name) return refuse(*log, "%s Logo Name is empty", iBPResult_INVALID_ARGUMENT);
  // The name is checked before the picture is converted, so a bad name is reported even when the
  // picture is bad as well.
  if (!isLogoName(*name)) return refuse(*log, kBadLogoName, iBPResult_BAD_LOGO_NAME_LENGTH);
  if (!image) return refuse(*log, "%s Invalid Bitmap", iBPResult_INVALID_ARGUMENT);
  // Unlike a printed bitmap, a logo is scaled without a size or alignment from the caller.
  const auto bitmap = toBitmapFile(iBPHelper::scaleToFit(*image));
  if (!bitmap) {
    return refuse(*log, "%s Failed to convert the bitmap [Invalid logo]", iBPResult_BITMAP_CONVERSION_FAILED);
  }
  return perform(port_, kStoreLogo, {encodeLogoName(*name), integer(kMonochrome), *bitmap});
}

iBPResult ReceiptPrinter::printLogo(std::optional<std::string_view> name) {
  const auto log = begin("iBPPrintLogoWithName:");
  if (!log) return iBPResult_COMPANION_NOT_DETECTED;
  if (!name) return refuse(*log, "%s Empty Logo Name", iBPResult_INVALID_ARGUMENT);
  if (!isLogoName(*name)) return refuse(*log, kBadLogoName, iBPResult_BAD_LOGO_NAME_LENGTH);
  // The name must go through the same encoding as in storeLogo(), or a logo stored as "shop" and
  // sent as "SHOP" would not be found under "shop".
  return perform(port_, kPrintLogo, {encodeLogoName(*name)});
}

}  // namespace tessaro::ikor
