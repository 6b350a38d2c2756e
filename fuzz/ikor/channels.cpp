// Messages of the right shape with arbitrary values, and raw bytes, into the administration, printer and barcode
// channels. Each step of the input is a row of the table, an offset to its field tag, a length and a value.
#include <algorithm>

#include "sim/ikor/terminal.h"
#include "tessaro/ikor/admin/administration.h"
#include "tessaro/ikor/barcode/barcode_reader.h"
#include "tessaro/ikor/printing/printer_channel.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/time/simulated_clock.h"

using namespace tessaro;
using namespace tessaro::ikor;
using sim::IkorNode;
using Terminal = sim::IkorTerminal;

namespace {

// Drives three channels from a simulated terminal that lives as long as the process. Each input
// opens the channels, has the table and bytesFor turn its steps into frames, and sends them. The
// run loop then gets time to work, and the terminal's collected traffic is emptied so that it does
// not pile up over inputs.
constexpr std::uint32_t kPrinterJob = 0x60010006;
constexpr std::uint32_t kFirstJobCommand = 0x40003500;

struct Shape {
  std::string_view protocol;
  /// 0 for raw bytes.
  std::uint32_t tag = 0;
  // The step's offset is added to this. It stays 0 for raw bytes and for the printer job, which
  // counts from kFirstJobCommand instead.
  std::uint32_t firstField = 0;
};

constexpr Shape kShapes[]{
    {Terminal::kAdministration},
    {Terminal::kAdministration, kPrinterJob},
    {Terminal::kAdministration, 0x61010015, 0x40002260},  // components
    {Terminal::kAdministration, 0x61010031, 0x40003120},  // management server
    {Terminal::kAdministration, 0x6002000d, 0x40002020},  // payment result
    {Terminal::kAdministration, 0x60020000, 0x400020a0},  // wake-up time
    {Terminal::kAdministration, 0x60020002, 0x40002140},  // signature
    {Terminal::kPrinter},
    {Terminal::kPrinter, 0x60020001, 0x40002113},
    {Terminal::kBarcode},
    {Terminal::kBarcode, 0x6101000C, 0x400021A0},
};

Bytes bytesFor(const Shape& shape, std::uint8_t offset, ByteView value) {
  if (shape.tag == 0) return toBytes(value);
  if (shape.tag == kPrinterJob) {
    // A printer job carries packed little-endian numbers and not a nested field: offset 3 gives
    // command 0x40003503, followed by 1 and the value.
    const Bytes request = ByteWriter{}.u32le(kFirstJobCommand + offset).u32le(1).bytes(value).take();
    return sim::encodeIkorFrame(IkorNode::bytes(shape.tag, request));
  }
  // With first field 0x400020a0, offset 5 gives a field tagged 0x400020a5.
  return sim::encodeIkorFrame(IkorNode::message(shape.tag, {IkorNode::bytes(shape.firstField + offset, value)}));
}

Terminal& pluggedInTerminal() {
  platform::SimulatedClock::install();
  platform::console::setSink([](std::string_view) {});
  // Never deleted, so the static reference to it holds until the process ends.
  auto* terminal = new Terminal;
  terminal->plugIn();
  return *terminal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Terminal& terminal = pluggedInTerminal();
  const auto admin = ICAdministration::init();
  const auto printer = ICPrinter::init();
  const auto reader = ICBarCodeReader::init();
  if (admin->open() != OpenResult::ready || reader->powerOn() != PowerOnResult::ready) std::abort();

  ByteReader input({data, size});
  // Ends when fewer than three bytes are left. The length is cut to what remains, so the value can
  // be dereferenced: 3, 18, 200 with 50 bytes left means row 3, offset 2 and a value of 50 bytes.
  while (const auto step = input.bytes(3)) {
    const Shape& shape = kShapes[(*step)[0] % std::size(kShapes)];
    const ByteView value = *input.bytes(std::min<std::size_t>((*step)[2], input.remaining()));
    terminal.send(bytesFor(shape, (*step)[1] % 16, value), shape.protocol);
  }
  platform::RunLoop::runFor(5s);
  // Several rows share a protocol; taking from it again does no harm.
  for (const Shape& shape : kShapes) {
    terminal.takeMessages(shape.protocol);
    terminal.takeReceived(shape.protocol);
  }
  return 0;
}
