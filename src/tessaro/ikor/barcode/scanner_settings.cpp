// The operations of `ICBarCodeReader` that set and read the scanner's parameters.
#include <algorithm>

#include "tessaro/ikor/barcode/barcode_reader.h"
#include "tessaro/ikor/barcode/parameters.h"
#include "tessaro/platform/documents/regex.h"

namespace tessaro::ikor {
namespace {

using iscp::FrameClass;
using platform::Regex;

// Valid codes run from 1 to 75 except the three below, which leaves 72.
constexpr int kLastSymbology = 75;
constexpr int kUnassignedSymbologies[]{14, 18, 32};
constexpr int kMaxScanTimeout = 4095;
constexpr int kMaxBeepVolume = 2;
constexpr int kMinMultiCodeCount = 2;
constexpr int kMaxMultiCodeCount = 8;
constexpr std::uint8_t kFirstConfigurationNumber = 0x40;
constexpr std::uint8_t kLastConfigurationNumber = 0xFE;

// For parameters read through `askNumber`; those read through `readParameter` get the link's 3 s.
constexpr auto kShortWait = 2s;
constexpr auto kQueryWait = 4s;
// From the start of the frame: three bytes of head and one that is skipped come before the length.
constexpr std::size_t kVersionLengthOffset = 4;
constexpr std::string_view kNotAvailable = "N/A";

constexpr int kSnapshotImagerMode = 1;
constexpr iscp::Address kSnapshotConditioning[]{{0x6A, 0xC1}, {0x6A, 0xC0}};
// Twenty-four bytes are listed; the language sets the other eight to zero, and they are sent too.
constexpr std::uint8_t kSnapshotBlock[32]{0x00, 0x01, 0x01, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0x00, 0x07,
                                          0x00, 0x09, 0x00, 0x41, 0x00, 0x00, 0x42, 0x01, 0x3C, 0x80, 0x00, 0x08};
constexpr std::uint8_t kRequestPicture[]{0x70, 0x01};

Bytes snapshotSetUp() {
  std::vector<Bytes> entries{iscp::entry(iscp::kPacketedData, 1)};
  for (const iscp::Address parameter : kSnapshotConditioning)
    entries.push_back(iscp::blockEntry(parameter, kSnapshotBlock));
  // Two blocks of 32 bytes and one short entry stay far below 256 bytes, so there is just one
  // frame. If entries are added beyond that limit, `front()` drops the later frames.
  return iscp::packWrites(entries).front();
}

Bytes readFrame(iscp::Address parameter) { return iscp::frame(FrameClass::parameterRead, parameter); }

// Nothing unless the reply starts with the status class and the address of the version query, and
// has text after the length byte. The text is cut at its first zero byte.
std::optional<std::string> firmwareVersionIn(ByteView reply) {
  if (!startsWith(reply, iscp::frame(FrameClass::status, iscp::kFirmwareVersion))) return std::nullopt;
  ByteReader reader(reply);
  const auto length = reader.skip(kVersionLengthOffset) ? reader.u8() : std::nullopt;
  const auto text = length && !reader.atEnd() ? reader.bytes(*length) : std::nullopt;
  return text ? std::optional(textUpToZero(*text)) : std::nullopt;
}

}  // namespace

// Returns without waiting for the scanner. Inside a bracket the value is only collected and goes
// out when the outermost bracket closes.
void ICBarCodeReader::set(std::string_view operation, iscp::Address parameter, int value) {
  begin(operation);
  link_.writeParameter(parameter, value);
}

// Waits for the reply and gives -1 if there is none, so it must not run on the communication
// thread.
int ICBarCodeReader::get(std::string_view operation, iscp::Address parameter) {
  begin(operation);
  return link_.readParameter(parameter);
}

// `width` is the number of value bytes to use, 1 or 2 here. Only a time-out logs `timeoutLine`; a
// closed channel yields an empty reply and so -1 without that line.
int ICBarCodeReader::askNumber(Bytes frame, platform::Duration timeout, std::size_t width,
                               std::string_view timeoutLine) {
  const auto reply = link_.ask(std::move(frame), timeout);
  if (reply) return iscp::leadingValue(*reply, width);
  logEntry(std::string(timeoutLine), Severity::error);
  return -1;
}

std::string ICBarCodeReader::symbologyToText(Symbology symbology) { return std::string(nameOf(symbology)); }

bool ICBarCodeReader::isSymbologySupported(Symbology symbology) {
  const auto code = static_cast<int>(symbology);
  return code >= 1 && code <= kLastSymbology && std::ranges::count(kUnassignedSymbologies, code) == 0;
}

// A symbology without a parameter sends nothing. For all symbologies, the bracket packs the many
// writes into a few frames; called from `enableSymbologies` it is an inner bracket, and its end
// sends nothing yet.
void ICBarCodeReader::enableSymbology(Symbology symbology, bool enabled) {
  begin("enableSymbology:enabled:");
  log("_enableSymbology:enabled:").debug("%s [Symbology: {}][Enabled: {:d}] ", static_cast<int>(symbology), enabled);
  if (symbology == ICBarCode_AllSymbologies) {
    bufferWriteCommands();
    for (const iscp::Address parameter : allSymbologyParameters()) link_.writeParameter(parameter, enabled);
    unbufferSetupCommands();
  } else if (const auto parameter = parameterOf(symbology)) {
    link_.writeParameter(*parameter, enabled);
  }
}

void ICBarCodeReader::enableSymbologies(std::span<const Symbology> symbologies) {
  begin("enableSymbologies:symbologyCount:");
  // A command bypasses the write buffer. It is thus queued ahead of the enabling writes, which
  // leave when the bracket closes; the other way round it would undo them.
  link_.send(iscp::command(iscp::kDisableAllSymbologies));
  bufferWriteCommands();
  for (const Symbology symbology : symbologies) {
    enableSymbology(symbology, true);
    // Everything is enabled by now, so further entries would only repeat writes.
    if (symbology == ICBarCode_AllSymbologies) break;
  }
  unbufferSetupCommands();
}

bool ICBarCodeReader::isSymbologyEnabled(Symbology symbology) {
  // Compared with 1 rather than 0, so that -1, a failed read, counts as not enabled.
  return get("isSymbologyEnabled:", parameterOf(symbology).value_or(iscp::Address{})) == 1;
}

void ICBarCodeReader::enableTransmitUPCABarcodesAsEAN13(bool enable) {
  set("enableTransmitUPCABarcodesAsEAN13:", iscp::kUpcAAsEan13, enable);
}

void ICBarCodeReader::enableTransmitUPCEBarcodesAsUPCA(bool enable) {
  set("enableTransmitUPCEBarcodesAsUPCA:", iscp::kUpcEAsUpcA, enable);
}

void ICBarCodeReader::enableTransmitEAN8BarcodesAsEAN13(bool enable) {
  set("enableTransmitEAN8BarcodesAsEAN13:", iscp::kEan8AsEan13, enable);
}

void ICBarCodeReader::startScan() { link_.send(iscp::command(iscp::kScan, {1})); }
void ICBarCodeReader::stopScan() { link_.send(iscp::command(iscp::kScan, {0})); }

// The order matters and the queue keeps it: mode, set-up, scan, then the request. Chunks that come
// back reach the delegate through `ScannerEvents` as `barcodeData`, like a code of unknown
// symbology.
void ICBarCodeReader::startSnapshot() {
  begin("startSnapshot");
  configureImagerMode(kSnapshotImagerMode);
  link_.send(snapshotSetUp());
  startScan();
  link_.send(toBytes(kRequestPicture));
}

void ICBarCodeReader::startEfficiencyTest() {
  set("startEfficiencyTest", iscp::kOneCodeAtATime, 0);
  link_.send(iscp::command(iscp::kEfficiencyTest, {1}));
}

void ICBarCodeReader::stopEfficiencyTest() {
  begin("stopEfficiencyTest");
  link_.send(iscp::command(iscp::kEfficiencyTest, {0}));
  link_.writeParameter(iscp::kOneCodeAtATime, 0);
}

void ICBarCodeReader::setScanTimeout(int timeout) {
  begin("setScanTimeout:");
  // Values outside 0 to 4095 are dropped without a log line or an error for the caller.
  if (timeout >= 0 && timeout <= kMaxScanTimeout) link_.writeParameter(iscp::kScanTimeout, timeout);
}

int ICBarCodeReader::getScanTimeout() {
  begin("getScanTimeout");
  // The limit of 4095, 0x0FFF, does not fit in one byte, hence the width of 2.
  return askNumber(readFrame(iscp::kScanTimeout), kShortWait, 2, "getScanTimeout read timeout !");
}

int ICBarCodeReader::getScanFrequency() {
  begin("getScanFrequency");
  return askNumber(readFrame(iscp::kScanFrequency), kShortWait, 2, "getScanFrequency TIMEOUT");
}

// An unknown number writes nothing and sets the stored mode to `kUnknownMode`, which makes the
// next `getBarCodeReaderMode` ask the scanner. The three modes other than single read all write 0;
// what tells them apart is kept only in `currentScanMode_`.
void ICBarCodeReader::configureBarCodeReaderMode(int mode) {
  begin("configureBarCodeReaderMode:");
  const bool isKnown =
      mode == kSingleReadMode || mode == kContinuousMode || mode == kWithoutRepeatsMode || mode == kOtherContinuousMode;
  currentScanMode_ = isKnown ? mode : kUnknownMode;
  if (isKnown) link_.writeParameter(iscp::kStopAfterOneRead, mode == kSingleReadMode);
}

// Asks the scanner only while the stored mode is unknown, with one or two reads, and then keeps
// the result.
int ICBarCodeReader::getBarCodeReaderMode() {
  begin("getBarCodeReaderMode");
  int mode = currentScanMode_;
  if (mode == kUnknownMode) {
    if (link_.readParameter(iscp::kStopAfterOneRead) != 0) {
      mode = kSingleReadMode;
    } else {
      mode = link_.readParameter(iscp::kOneCodeAtATime) != 0 ? kContinuousMode : kWithoutRepeatsMode;
    }
    currentScanMode_ = mode;
  }
  // Callers see the mode without repeats as continuous, while `currentScanMode_` keeps the
  // distinction.
  return mode == kWithoutRepeatsMode ? kContinuousMode : mode;
}

void ICBarCodeReader::setMultiCodeCount(int count) {
  begin("setMultiCodeCount:");
  if (count >= kMinMultiCodeCount && count <= kMaxMultiCodeCount) link_.writeParameter(iscp::kMultiCodeCount, count);
}

int ICBarCodeReader::getMultiCodeCount() {
  begin("getMultiCodeCount");
  return askNumber(readFrame(iscp::kMultiCodeCount), kShortWait, 1, "getMultiCodeCount TIMEOUT");
}

void ICBarCodeReader::setBeepVolume(int volume) {
  begin("setBeepVolume:");
  if (volume >= 0 && volume <= kMaxBeepVolume) link_.writeParameter(iscp::kBeepVolume, volume);
}

void ICBarCodeReader::goodScanBeepEnable(bool enable) { set("goodScanBeepEnable:", iscp::kGoodScanBeep, enable); }

// Opens no bracket, so the four values go out as four frames in this order, unless the caller has
// opened one.
void ICBarCodeReader::setBeep(bool enabled, int frequency, int length) {
  set("setBeep:frequency:andLength:", iscp::kBeepFrequency, frequency);
  link_.writeParameter(iscp::kBeepLength, length);
  goodScanBeepEnable(enabled);
  link_.writeParameter(iscp::kBeepEnabled, enabled);
}

void ICBarCodeReader::playBeep(int frequency, int during, int wait) {
  begin("playBeep:during:andWait:").trace("playBeep {}Hz for {} ms.", frequency, during);
  ByteWriter note;
  // Each number keeps its low 16 bits only: 65636 would be sent as 100.
  for (const int number : {frequency, during, wait}) note.u16be(static_cast<std::uint16_t>(number));
  // The note is preceded by its length in two bytes. For 2000, 100 and 50 the arguments are 00 06
  // 07 D0 00 64 00 32.
  link_.send(iscp::frame(FrameClass::command, iscp::kPlayBeep,
                         ByteWriter{}.bigEndian(note.size(), 2).bytes(note.view()).view()));
}

void ICBarCodeReader::configureImagerMode(int mode) {
  begin("configureImagerMode:");
  // Swapping and comparing in one step means that of two threads asking for the same new mode only
  // one sends the command. A mode that is already stored is not sent again.
  if (currentImagerMode_.exchange(mode) == mode) return;
  link_.send(iscp::command(iscp::kImagerMode, {static_cast<std::uint8_t>(mode)}));
}

std::uint64_t ICBarCodeReader::getImagerMode() {
  begin("getImagerMode");
  int mode = currentImagerMode_;
  if (mode == kUnknownMode) currentImagerMode_ = mode = readImagerMode();
  return static_cast<std::uint64_t>(mode);
}

// Rebuilds the mode from up to three reads, each made only if the one before leaves the answer
// open. Decode mode 1, illumination mode 0 and lighting mode 1 give 2; with lighting mode 0 it
// would be 1.
int ICBarCodeReader::readImagerMode() {
  if (link_.readParameter(iscp::kImagerDecodeMode) != 1) return 0;
  if (link_.readParameter(iscp::kIlluminationMode) == 1) return 3;
  return link_.readParameter(iscp::kLightingMode) == 1 ? 2 : 1;
}

void ICBarCodeReader::enableAimerFlashing(bool enable) { set("enableAimerFlashing:", iscp::kAimerFlashing, enable); }
bool ICBarCodeReader::aimerFlashing() { return get("aimerFlashing", iscp::kAimerFlashing) != 0; }
void ICBarCodeReader::illuminationMode(int mode) { set("illuminationMode:", iscp::kIlluminationMode, mode); }
int ICBarCodeReader::illuminiationMode() { return get("illuminiationMode", iscp::kIlluminationMode); }
void ICBarCodeReader::illuminationLevel(int level) { set("illuminationLevel:", iscp::kIlluminationLevel, level); }
int ICBarCodeReader::illuminationLevel() { return get("illuminationLevel", iscp::kIlluminationLevel); }
void ICBarCodeReader::lightingGoal(int goal) { link_.writeParameter(iscp::kLightingGoal, goal); }
int ICBarCodeReader::lightingGoal() { return get("lightingGoal", iscp::kLightingGoal); }
void ICBarCodeReader::lightingMode(int mode) { set("lightingMode:", iscp::kLightingMode, mode); }
int ICBarCodeReader::lightingMode() { return get("lightingMode", iscp::kLightingMode); }

// Only a version that was read successfully is stored, so after a failure the next call asks
// again. A reply of another class, or the empty one from a closed channel, gives nothing; the
// error line below is for status frames without a readable version.
std::optional<std::string> ICBarCodeReader::readFirmwareVersion(const Log& log) {
  if (auto cached = firmwareVersion_.get()) return cached;
  const auto reply = link_.ask(iscp::frame(FrameClass::query, iscp::kFirmwareVersion), kQueryWait);
  if (!reply) log.error("getFirmwareVersion TIMEOUT");
  if (!reply || !iscp::isOfClass(*reply, FrameClass::status)) return std::nullopt;

  auto version = firmwareVersionIn(*reply);
  if (version) {
    firmwareVersion_.set(version);
    log.trace("%s Firmware Version: {}", *version);
  } else {
    log.error("Wrong Firmware Version");
  }
  return version;
}

std::string ICBarCodeReader::getFirmwareVersion() {
  const auto version = readFirmwareVersion(begin("getFirmwareVersion"));
  if (!version) return std::string(kNotAvailable);
  // Keeps the two parts around the underscore and drops the words before and the rest after: "AB12
  // CD34_E56 X" becomes "CD34_E56".
  return Regex("[A-Z0-9 ]+ ([A-Z0-9]+)_([A-Z0-9]+).*", Regex::Case::ignored).replaceAll(*version, "$1_$2");
}

std::string ICBarCodeReader::scannerName() {
  begin("scannerName");
  return "EA15";
}

std::string ICBarCodeReader::scannerModel() {
  begin("scannerModel");
  const auto version = readFirmwareVersion(begin("getFirmwareVersion"));
  if (!version) return std::string(kNotAvailable);
  // Keeps what stands before the word with the underscore: "AB12 CD34_E56 X" becomes "AB12".
  return Regex(R"(^([A-Z0-9 ]+) (\w+)_.*)", Regex::Case::ignored).replaceAll(*version, "$1");
}

int ICBarCodeReader::readMRFS() {
  begin("readMRFS");
  return askNumber(iscp::frame(FrameClass::query, iscp::kMaxReceiveFrameSize), kQueryWait, 2, "readMRFS TIMEOUT");
}

void ICBarCodeReader::retrieveConfiguration() {
  begin("retrieveConfiguration");
  // Queues 191 frames, 0x40 to 0xFE, without waiting for answers. The loop ends when `number`
  // reaches 0xFF; with 0xFF as the last number the byte would wrap to 0 and the loop would never
  // end.
  for (std::uint8_t number = kFirstConfigurationNumber; number <= kLastConfigurationNumber; ++number) {
    link_.send(iscp::frame(FrameClass::configurationRead, {0, number}));
  }
}

}  // namespace tessaro::ikor
