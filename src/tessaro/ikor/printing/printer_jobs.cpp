/*
 * Carries out the terminal's printer jobs, in which each request names a job and a command.
 * Requests are moved to the main thread, where process parses them, adds the job if the command is
 * open, sends the answer and hands over to carryOut. Formatting commands change a copy of the job
 * that update then writes back to jobs_, while the printing and paper commands become calls on the
 * application's delegate. The stored format takes effect when printText reads it.
 */
#include "tessaro/ikor/printing/printer_jobs.h"

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/ikor/admin/delegate.h"

namespace tessaro::ikor {
namespace {

using platform::Charset;
using platform::TextAlignment;

constexpr Tag kPrinterJob = 0x60010006;
// Four little-endian words of 32 bits: command, job, and two parameters whose use depends on the
// command.
constexpr std::size_t kRequestHeadSize = 16;

// The values run on from open without a gap, because process finds a command's name by its
// distance from open: setFont is 7 further on and so is named by entry 7. A new command needs its
// name at the same place in the table.
enum class JobCommand : std::uint32_t {
  open = 0x40003500,
  close,
  printText,
  printImage,
  feedPaper,
  getStatus,
  setIntensity,
  setFont,
  setCharset,
  setTextJustification,
  setPrintMode,
  cutPaper,
  addSignature,
  startReceipt,
  endReceipt,
};

/// In the order of the commands.
constexpr std::string_view kCommandNames[]{"Open",         "Close",        "PrintText",    "PrintImage",
                                           "FeedPaper",    "GetStatus",    "SetIntensity", "SetFont",
                                           "SetCharset",   "SetTextJust",  "SetPrintMode", "CutPaper",
                                           "AddSignature", "StartReceipt", "EndReceipt"};

// clang-format off
/// By the terminal's font number.
constexpr std::string_view kFonts[]{
    "Baskerville", "AmericanTypewriter", "AmericanTypewriter-Bold", "AppleGothic",
    "ArialMT", "Arial-ItalicMT", "Arial-BoldMT", "Arial-BoldItalicMT",
    "ArialHebrew", "ArialHebrew-Bold", "ArialRoundedMTBold",
    "Courier", "Courier-Oblique", "Courier-Bold", "Courier-BoldOblique",
    "CourierNewPSMT", "CourierNewPS-ItalicMT", "CourierNewPS-BoldMT", "CourierNewPS-BoldItalicMT",
    "DBLCDTempBlack", "GeezaPro", "GeezaPro-Bold",
    "Georgia", "Georgia-Italic", "Georgia-Bold", "Georgia-BoldItalic",
    "Helvetica", "Helvetica-Oblique", "Helvetica-Bold", "Helvetica-BoldOblique", "HelveticaNeue", "HelveticaNeue-Bold",
    "STHeitiSC-Light", "STHeitiSC-Medium", "STHeitiTC-Light", "STHeitiTC-Medium",
    "STHeitiJ-Light", "STHeitiJ-Medium", "STHeitiK-Light", "STHeitiK-Medium",
    "HiraKakuProN-W3", "HiraKakuProN-W6", "MarkerFelt-Thin", "Thonburi", "Thonburi-Bold",
    "TimesNewRomanPSMT", "TimesNewRomanPS-ItalicMT", "TimesNewRomanPS-BoldMT", "TimesNewRomanPS-BoldItalicMT",
    "TrebuchetMS", "TrebuchetMS-Italic", "TrebuchetMS-Bold", "Trebuchet-BoldItalic",
    "Verdana", "Verdana-Italic", "Verdana-Bold", "Verdana-BoldItalic", "Zapinfo"};
// clang-format on
static_assert(std::size(kFonts) == 58);

// The character set does the decoding; the name appears only in the log.
struct Encoding {
  Charset charset;
  std::string_view name;
};
constexpr Encoding kAscii{Charset::ascii, "ASCII"};
constexpr Encoding kUtf8{Charset::utf8, "UTF-8"};
constexpr Encoding kEucJp{Charset::eucJp, "EUC-JP"};
constexpr Encoding kLatin1{Charset::latin1, "ISO 8859-1"};
constexpr Encoding kLatin2{Charset::latin2, "ISO 8859-2"};
/// By the terminal's character set number.
constexpr Encoding kEncodings[]{kAscii,  kLatin1, kLatin1, kUtf8,   kLatin1, kLatin1, kLatin1,
                                kLatin1, kEucJp,  kLatin1, kLatin2, kLatin2, kLatin1};

struct Justification {
  TextAlignment alignment;
  std::string_view logLine;
};
/// By the terminal's code, which is not the order of `TextAlignment`.
constexpr Justification kJustifications[]{
    {TextAlignment::center, "%s [UITextAlignmentCenter]"},
    {TextAlignment::right, "%s [UITextAlignmentRight]"},
    {TextAlignment::left, "%s [UITextAlignmentLeft]"},
};

// Intensity is reduced to two states: 128 and below print as normal, 129 and above as bold.
constexpr std::uint8_t kLowestBoldIntensity = 129;
constexpr std::uint8_t kQuadrupleHeight = 0x02;
constexpr std::uint8_t kQuadrupleWidth = 0x04;
constexpr std::uint8_t kDoubleHeight = 0x10;
constexpr std::uint8_t kDoubleWidth = 0x20;
constexpr std::uint8_t kUnderline = 0x80;

void setPrintMode(ICPrinterJob& job, std::uint8_t mode, const Log& log) {
  // Quadruple wins if both bits of a direction are set: 0x24 holds both width bits and gives 4. A
  // mode of 0x90 gives normal width, double height and underlining. Each mode byte replaces all
  // three settings, so a bit left out switches its effect off.
  const auto scaling = [mode](std::uint8_t quadruple, std::uint8_t twice) {
    if (mode & quadruple) return 4;
    return (mode & twice) ? 2 : 1;
  };
  const auto nameOf = [](int factor) { return factor == 4 ? "Quadruple" : factor == 2 ? "Double" : "Normal"; };
  job.xScaling = scaling(kQuadrupleWidth, kDoubleWidth);
  job.yScaling = scaling(kQuadrupleHeight, kDoubleHeight);
  job.textUnderlining = (mode & kUnderline) != 0;
  log.info("%s Set {} Text Width", nameOf(job.xScaling));
  log.info(job.yScaling == 2 ? "%s  Set {} Text Heigth" : "%s Set {} Text Heigth", nameOf(job.yScaling));
  log.info("%s Set Text Underlining = {}", job.textUnderlining ? "YES" : "NO");
}

// Works on the caller's copy of the job, so nothing lasts until carryOut calls update. A font or
// justification number outside its table is logged and leaves the setting as it was.
void format(ICPrinterJob& job, JobCommand command, std::uint8_t value, const Log& log) {
  switch (command) {
    case JobCommand::setIntensity:
      job.bold = value >= kLowestBoldIntensity;
      return log.info(job.bold ? "%s Set Text Bold Style" : "%s Set Text Non-Bold Style");
    case JobCommand::setFont:
      if (value >= std::size(kFonts)) {
        return log.warn("%sThe font number [{}] does not match any of the supported fonts", value);
      }
      job.textFont = kFonts[value];
      return;
    case JobCommand::setCharset:
      // Stored without a range check, since currentTextEncoding deals with numbers outside its
      // table and printText passes the raw number on to the delegate.
      job.charset = value;
      return;
    case JobCommand::setTextJustification:
      if (value >= std::size(kJustifications)) return log.info("%s [Unknown Alignment]");
      job.textAlignment = kJustifications[value].alignment;
      return log.info(kJustifications[value].logLine);
    case JobCommand::setPrintMode:
      return setPrintMode(job, value, log);
    // getStatus and unrecognized commands end here with the job unchanged; the answer already sent
    // is all that the terminal gets.
    default:
      return;
  }
}

/// One bit a pixel, most significant first, set for black, with no padding between rows.
std::optional<platform::Image> unpackImage(std::uint32_t width, std::uint32_t height, ByteView bits) {
  // Multiplied in 64 bits, as 65536 by 65536 would come to 0 in 32.
  const std::uint64_t count = std::uint64_t{width} * height;
  // Also keeps the loop within the data: 10 by 3 pixels need 30 bits and so at least 4 bytes.
  // Surplus bytes are ignored.
  if (count == 0 || count > bits.size() * 8) return std::nullopt;
  auto image = platform::Image::filled(width, height, platform::kWhitePixel);
  for (std::size_t index = 0; index < count; ++index) {
    // Rows follow each other without a gap, so one may start in mid-byte. At a width of 10, index
    // 13 is bit 0x04 of byte 1 and lands at column 3 of row 1. Clear bits need no work on the
    // white background.
    if (bits[index / 8] & (0x80 >> (index % 8))) image.setPixel(index % width, index / width, platform::kBlackPixel);
  }
  return image;
}

}  // namespace

platform::Charset ICPrinterJob::currentTextEncoding() const {
  const auto index = static_cast<std::size_t>(charset);
  // A number beyond the table falls back to UTF-8.
  const Encoding& encoding = index < std::size(kEncodings) ? kEncodings[index] : kUtf8;
  Log(consoleSink(), "ICPrinterJob", "currentTextEncoding").debug("%s Using {}", encoding.name);
  return encoding.charset;
}

// The payload is a view into the message's bytes, so a request must not be kept after process
// returns.
struct PrinterJobs::Request {
  JobCommand command;
  std::uint32_t jobID;
  std::uint32_t parameter;
  std::uint32_t secondParameter;
  ByteView payload;
};

PrinterJobs::PrinterJobs(CommandPort port) : port_(port) {
  port_.serve(kPrinterJob, "_processDoPrinterJob:", [this](const ICTLVTreeElement& message, const Log&) {
    // The message is captured by copy because the task may run after the handler has returned, and
    // the views made in process point into that copy.
    port_.channel().postToMain([this, message] { process(message.data()); });
  });
}

void PrinterJobs::process(ByteView bytes) {
  const Log log = port_.enter("_processDoPrinterJobOnMainThread:");
  // A message too short for the head gets no answer. Past this check the four reads below have
  // values.
  if (bytes.size() < kRequestHeadSize) return;
  ByteReader reader(bytes);
  const std::uint32_t tag = *reader.u32le();
  // Braced initializers are evaluated from left to right, so the reads follow the order of the
  // fields. Ordinary call arguments would not guarantee that.
  const Request request{JobCommand{tag}, *reader.u32le(), *reader.u32le(), *reader.u32le(), reader.rest()};

  // The subtraction is unsigned, so a tag below open wraps to a large number and fails the same
  // test as one above the range.
  if (const std::uint32_t index = tag - static_cast<std::uint32_t>(JobCommand::open);
      index < std::size(kCommandNames)) {
    log.trace("%s kICAdministrationTagPrinter{}", kCommandNames[index]);
  } else {
    log.warn("%s Unrecognized Command Tag : {:x}", tag);
  }
  // Has to come before find, or the request that opens a job would be answered as having none.
  if (request.command == JobCommand::open) jobs_.with([&](auto& jobs) { jobs.push_back({.jobID = request.jobID}); });

  const auto job = find(request.jobID);
  // Sent before the command is carried out, so a good answer means that the job exists, not that
  // the printing worked.
  answer(request, job.has_value());
  if (job) return carryOut(request, *job, log);
  log.write(request.command == JobCommand::printText ? Severity::trace : Severity::error,
            "%s No Corresponding Printer Job");
}

void PrinterJobs::answer(const Request& request, bool jobExists) {
  if (!jobExists) port_.channel().log("_reportInvalidPrintingJobFailure:").warn("%s");
  ByteWriter record;
  // The record echoes the command and the job, then gives the result: 0 if the job exists, 1 if
  // not.
  record.u32le(static_cast<std::uint32_t>(request.command)).u32le(request.jobID).u32le(jobExists ? 0 : 1).u32le(0);
  port_.messenger().replyWithData(ICTLVTreeBuilder(replyTo(kPrinterJob), record.view()).serializedBuffer());
}

void PrinterJobs::carryOut(const Request& request, ICPrinterJob job, const Log& log) {
  const auto tell = [this](auto action) { port_.channel().tellDelegate<ICAdministrationDelegate>(action); };
  // Formatting commands and startReceipt use just the lowest byte of the parameter, so 0x0102
  // counts as 2. feedPaper and printImage take the full word.
  const auto lowByte = static_cast<std::uint8_t>(request.parameter);
  switch (request.command) {
    case JobCommand::close:
      return remove(job.jobID);
    case JobCommand::printText:
      return printText(request.payload, job);
    case JobCommand::printImage:
      // An image with no pixels, or with fewer bits than its size calls for, is skipped without
      // telling the delegate.
      if (const auto image = unpackImage(request.parameter, request.secondParameter, request.payload)) {
        tell([&](auto& delegate) { delegate.shouldPrintImage(*image); });
      }
      return;
    case JobCommand::feedPaper:
      return tell([&](auto& delegate) { delegate.shouldFeedPaperWithLines(request.parameter); });
    case JobCommand::cutPaper:
      return tell(&ICAdministrationDelegate::shouldCutPaper);
    case JobCommand::addSignature:
      return tell(&ICAdministrationDelegate::shouldAddSignature);
    case JobCommand::startReceipt:
      return tell([&](auto& delegate) { delegate.shouldStartReceipt(lowByte); });
    case JobCommand::endReceipt:
      return tell(&ICAdministrationDelegate::shouldEndReceipt);
    default:
      format(job, request.command, lowByte, log);
      // Reached by the commands of the default branch alone; the others return earlier because
      // they leave the stored job's format alone.
      return update(job);
  }
}

void PrinterJobs::printText(ByteView payload, const ICPrinterJob& job) {
  // A payload of "AB", a zero and "x" gives a raw text of two characters and a padded one of four,
  // the last two being zeros.
  const std::string raw = textUpToZero(payload);
  // The decoded text keeps the payload's length, with zeros from the terminator on.
  const std::string padded = padRight(raw, payload.size(), '\0');
  // Bytes that are not text in the job's set are better printed as Latin-1 than lost from a receipt.
  const auto decoded = platform::decodeText(asBytes(padded), job.currentTextEncoding());
  const std::string text = decoded ? *decoded : utf8::fromLatin1(asBytes(padded));
  const platform::Font font{job.textFont, job.fontSize};

  const ICIKORDevice& channel = port_.channel();
  if (const auto delegate = channel.delegate<ICAdministrationDelegate>()) {
    // Gets the undecoded bytes with the character set number, so that the application can do its
    // own decoding. The call below comes in addition to this one.
    delegate->shouldPrintRawText(raw, job.charset, font, job.textAlignment, job.xScaling, job.yScaling,
                                 job.textUnderlining, job.bold);
  }
  // Tried from the most detailed interface to the plainest, and the first that the delegate offers
  // gets the decoded text. The plainer ones lose bold, or scaling and underlining as well.
  if (const auto styled = channel.delegate<StyledTextPrinter>()) {
    styled->shouldPrintText(text, font, job.textAlignment, job.xScaling, job.yScaling, job.textUnderlining, job.bold);
  } else if (const auto scaled = channel.delegate<ScaledTextPrinter>()) {
    scaled->shouldPrintText(text, font, job.textAlignment, job.xScaling, job.yScaling, job.textUnderlining);
  } else if (const auto plain = channel.delegate<PlainTextPrinter>()) {
    plain->shouldPrintText(text, font, job.textAlignment);
  }
}

std::optional<ICPrinterJob> PrinterJobs::find(std::uint32_t jobID) const {
  return jobs_.with([&](const auto& jobs) {
    const auto found = std::ranges::find(jobs, jobID, &ICPrinterJob::jobID);
    // Returns a copy, so that no reference into the list is held once the access has ended.
    return found == jobs.end() ? std::nullopt : std::optional(*found);
  });
}

void PrinterJobs::update(const ICPrinterJob& job) {
  jobs_.with([&](auto& jobs) {
    const auto found = std::ranges::find(jobs, job.jobID, &ICPrinterJob::jobID);
    // A job that is no longer in the list is not added again.
    if (found != jobs.end()) *found = job;
  });
}

void PrinterJobs::remove(std::uint32_t jobID) {
  jobs_.with([&](auto& jobs) {
    const auto found = std::ranges::find(jobs, jobID, &ICPrinterJob::jobID);
    // An unknown ID leaves the list as it is; erasing at end() would be undefined.
    if (found != jobs.end()) jobs.erase(found);
  });
}

}  // namespace tessaro::ikor
