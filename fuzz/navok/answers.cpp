// The engine's readings of a reader's TLV data, and of an amount's text.
#include "tessaro/navok/engine/answers.h"

#include <cstdlib>

#include "tessaro/core/text.h"
#include "tessaro/navok/engine/amount.h"
#include "tessaro/navok/transport/track_data.h"
#include "tessaro/platform/device/console.h"

using namespace tessaro;
using namespace tessaro::navok;

namespace {

// Uses the first input byte to choose a command and a transaction type, then reads the rest both
// as a reader's data and as an amount's text. The decoders only have to return, while an accepted
// amount is checked against a separate decimal reading.
void readAnswer(std::size_t selector, ByteView data) {
  static const auto& commands = *new CommandTable(GetCmdSetDict());
  // The remainder keeps the step inside the table, so every selector finds a command.
  decodeAnswer(static_cast<Command>(std::next(commands.begin(), selector % commands.size())->second), data);
  const TlvDict items = convertTlvDataToDict(data);
  decodeCheckCardResult(items, decodeTrackDataPacketFormat(data, ClientCode::currentFirmware, ""));
  decodeDeviceInfo(items);
  decodeApplicationNames(items);
  decodeInputError(items);
}

/// An amount that is accepted must be the number that was written.
void readAmount(int type, std::string_view text) {
  const auto amount = checkAmount(Value::Map{{"amount", text},
                                             {"cashbackAmount", type == 2 ? text : "0"},
                                             {"currencyCode", "840"},
                                             {"transactionType", type}});
  if (!amount) return;
  if (!amountCommandData(*amount)) std::abort();
  if (amount->minorUnits == 0) return;
  // The added 0 allows for text such as .5, and a comma counts as a point: 12,34 must have become
  // 1234 minor units.
  if (Decimal::parse("0" + replaceAll(text, ",", ".")) != Decimal::scaled(amount->minorUnits, -2)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::console::setSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader input(ByteView(data, size));
  // Empty input gives selector 0 and an empty rest, so both readings still run.
  const std::uint8_t selector = input.u8().value_or(0);
  const ByteView rest = input.rest();
  readAnswer(selector, rest);
  // Types run from 0 to 8; selector 20 gives type 2, the one with cashback.
  readAmount(selector % 9, asText(rest));
  return 0;
}
