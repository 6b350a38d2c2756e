// The reader's bytes through the link and the dispatch in every state, and the JSON of gateway and maker's server.
#include <fuzzer/FuzzedDataProvider.h>

#include "tessaro/core/encoding.h"
#include "tessaro/drivers/ulmepay/results.h"
#include "tessaro/platform/documents/json.h"
#include "tessaro/platform/time/simulated_clock.h"
#include "tessaro/ulmepay/middleware/card_data.h"
#include "tessaro/ulmepay/middleware/castle.h"
#include "tessaro/ulmepay/middleware/flow.h"
#include "tessaro/ulmepay/middleware/updater.h"

using namespace tessaro;
using namespace tessaro::ulmepay;

namespace {

// Uses each input twice: first as text for the readers of responses, JSON, receipts and tags, then
// as a script for a session over an in-memory channel. In the session the far end plays the
// reader, while transactions, cancellations and updates are started at the near end. The link's
// status decides whether a reply goes to the flow or to the updater. No result is compared.
void readDocuments(const std::string& text) {
  TenderStationTransactionResponse response;
  response.iccData = text;
  response.authAmount = text;
  response.Status = "Approved";
  finishTransaction(response, StartTransType::chip);
  hasIssuerScripts(response);
  readerResult(response, TransType::sale, "1.00", {});
  // Text that is not JSON becomes an empty value, so buildDict runs for each input.
  buildDict(platform::parseJson(text).value_or(Value{}), std::nullopt, TransType::capture, {});
  receiptIn(text);
  TenderStationCastleTLVParser::parseTag(text);
  // Hex of the bytes, so that the parser gets valid digits whatever the input holds.
  parseDeviceInfo(toHexLower(asBytes(text)));
}

void converse(FuzzedDataProvider& input) {
  const auto [near, far] = platform::MemoryChannel::makePair();
  const auto link = std::make_shared<CastleLink>();
  const auto flow = std::make_shared<TransactionFlow>(link, [] { return false; });
  const auto updater = std::make_shared<TerminalUpdater>(link);
  link->onReady = [] {};
  link->onReply = [&](const Bytes& frame) {
    // Copied first, because a handler may change the status and the same reply would then reach a
    // second handler.
    const CastleStatus status = link->status;
    // This test and the updater's range rely on the order of the enumerators.
    if (status <= CastleStatus::startTransaction) flow->parseStartTransInfo(frame);
    if (status == CastleStatus::finishTransaction) flow->takeFinishReply(frame);
    if (status == CastleStatus::cancelTransaction) flow->takeCancelReply();
    if (status >= CastleStatus::selectFile && status <= CastleStatus::closeWriteBinary)
      updater->takeReply(toHexLower(frame));
  };
  link->setupSession(platform::makeStreams(near));

  while (input.remaining_bytes() > 0) {
    // Takes at least one byte while any are left, so the loop ends. Actions 6 and 7 start nothing
    // and only deliver a frame.
    const int action = input.ConsumeIntegralInRange(0, 7);
    if (action == 0) flow->startTransaction({{"command", "cc:sale"}, {"amount", "1.00"}}, {});
    if (action == 1) flow->cancelTransaction();
    if (action == 2) updater->updateFile("a.cap", Bytes(20'000));
    if (action == 3) updater->readFileFromDevice("a");
    const Bytes bytes = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegral<std::uint8_t>());
    // Action 4 sends the bytes without framing, so the link also meets broken frames.
    far->write(action == 4 ? bytes : buildLRCCmd(bytes));
    platform::RunLoop::runFor(action == 5 ? 3s : 0s);
  }
  // Ends the session while the locals that onReply refers to still exist. The minute lets pending
  // timers fire, and the shared helper delivers what it deferred now and not during the next
  // input.
  link->setupSession({});
  flow->linkDidClose();
  platform::RunLoop::runFor(1min);
  TenderStationCastleHelperMethod::getInstance().deliverDeferred();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  platform::SimulatedClock::install();
  // With no hosts, every request fails at once and none leaves the process.
  TenderStationMiddlewareSettings::getInstance().set({.hosts = {"", "", "", "", {"", "", ""}, "", ""}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  readDocuments(toText({data, size}));
  FuzzedDataProvider input(data, size);
  converse(input);
  return 0;
}
