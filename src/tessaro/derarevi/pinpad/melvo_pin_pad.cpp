/*
 * Drives a Melvo pad: identifies it, writes to its display and takes a chip card through a
 * transaction. The chip reader first waits for a card, then has the pad start the transaction, and
 * continues it with the gateway's answer if the card asked to go online. Two flags, for the card
 * and for the pad's transaction, are kept up to date by those steps and tell `finish` what remains
 * to be undone. `identify` and `show` each use a short-lived link of their own.
 */
#include "tessaro/derarevi/pinpad/melvo_pin_pad.h"

#include "tessaro/core/ber.h"
#include "tessaro/core/text.h"
#include "tessaro/derarevi/peer_names.h"
#include "tessaro/derarevi/pinpad/melvo_link.h"
#include "tessaro/derarevi/pinpad/time_limits.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/melvo/commands.h"
#include "tessaro/melvo/replies.h"

namespace tessaro::derarevi {

namespace {

namespace commands = melvo::MPICommandExecutor;

// EMV tag 9C.
constexpr std::uint64_t kPurchase = 0x00;
constexpr std::uint64_t kRefund = 0x20;

melvo::CommandFrame cardEvents(bool on) { return commands::cardStatusCommand(on, false, false, false, false); }

// Serves one transaction: `start`, then `proceed` if the decision was to go online, and `finish`
// in any case. Creating it discards earlier input through `link_`. It holds references to the port
// and host, which must outlive it.
class MelvoChipReader final : public ChipReader {
 public:
  MelvoChipReader(CEMBluetoothPortComms& port, PinPadHost& host) : port_(port), link_(port), host_(host) {}

  Result<ChipData> start(const CardPayment& payment, const Currency& currency) override {
    // Built before the card is asked for, so a payment that cannot be encoded fails without
    // prompting anyone.
    const auto data = melvo::transactionTemplate(
        melvo::CardInterface::contact, payment.type == TransactionDetails::Type::refund ? kRefund : kPurchase,
        payment.amount, leadingInteger(currency.numericCode), platform::wallTime());
    if (!data) return failWith(LibraryError::requestInvalid);
    if (const auto inserted = awaitCard(); !inserted) return fail(inserted.error());
    return askCard(commands::startTransactionCommand(data), kPersonTimeLimit);
  }

  Result<ChipData> proceed(ByteView continuation) override {
    // Framed here, as the issuer's scripts must reach the card byte for byte, whether or not they are sound TLV.
    constexpr std::uint64_t kContinueTransaction = 0xDED20000;
    // With no answer from the gateway the command carries no data, not an empty template.
    const Bytes data = continuation.empty() ? Bytes{} : ber::encode(melvo::tag::kCommandData, continuation);
    const auto command = melvo::MPICommandCreator::commandWithType(kContinueTransaction, {}, {}, data);
    if (!command) return failWith(LibraryError::transactionTerminated);
    auto chip = askCard(command, kCommandTimeLimit);
    // The card has had its answer and must now approve or decline, so a second request to go
    // online ends the transaction. `padIsInTransaction_` is still set then, and `finish` aborts.
    if (chip && chip->decision == ChipData::Decision::goOnline) return failWith(LibraryError::transactionTerminated);
    return chip;
  }

  // The abort comes first, while the pad may still be holding a transaction; then card events are
  // turned off. The prompt to remove the card is left out if its removal was already noticed.
  void finish() override {
    if (padIsInTransaction_) abort();
    std::ignore = link_.send(cardEvents(false));
    if (cardIsIn_) progress(ProcessUpdate::smartcardRemovePrompted);
  }

 private:
  Result<> awaitCard() {
    if (auto sent = link_.send(cardEvents(true)); !sent) return sent;
    progress(ProcessUpdate::cardEntryPrompted);
    // One deadline for the whole wait: swipes and unsuitable cards do not extend it.
    const auto deadline = platform::deadlineAfter(kPersonTimeLimit);
    while (!cardIsIn_) {
      const auto reply = link_.receive(deadline);
      if (!reply) {
        progress(ProcessUpdate::cardEntryAborted);
        return fail(reply.error());
      }
      if (!*reply) return giveUpWaiting();
      // Only a direct reply can show that the pad refused to report cards; events pass on to the
      // card status below.
      if ((*reply)->isSolicitedResponse() && !(*reply)->isSuccess()) return failWith(LibraryError::pinPadNotConnected);
      const auto card = melvo::readCardData(**reply);
      // A swipe is reported as an error and the wait goes on. A card that is present but not EMV
      // compatible does not end it either, as both flags are needed.
      if (card && card->cardStatus.isMSRDataAvailable) progress(ProcessUpdate::cardSwipeError);
      cardIsIn_ = card && card->cardStatus.isCardPresent && card->cardStatus.isEMVCompatible;
    }
    progress(ProcessUpdate::smartcardInserted);
    return {};
  }

  /// A pad has nothing to say while no card comes, so only a command tells it from one that is dead.
  Result<> giveUpWaiting() {
    if (!abort()) return failWith(LibraryError::pinPadNotConnected);
    progress(ProcessUpdate::cardEntryTimedOut);
    return failWith(LibraryError::transactionTerminated);
  }

  // Sends a transaction command and reads until the pad gives a decision, the card leaves, or the
  // time runs out. Other events and bare acknowledgements are passed over.
  Result<ChipData> askCard(const melvo::CommandFrame& command, platform::Duration limit) {
    // Set before sending, so that a failure below normally leaves it for `finish` to act on. It is
    // cleared by a final decision or by `abort`.
    padIsInTransaction_ = true;
    if (const auto sent = link_.send(command); !sent) return fail(sent.error());
    const auto deadline = platform::deadlineAfter(limit);
    while (true) {
      const auto reply = link_.receive(deadline);
      if (!reply) return fail(reply.error());
      // On a timeout the abort doubles as a test: a pad that answers it is alive and only the
      // transaction ends, while silence means the connection is lost.
      if (!*reply) return failWith(abort() ? LibraryError::transactionTerminated : LibraryError::pinPadNotConnected);
      if (noticesRemoval(**reply)) return failWith(LibraryError::transactionTerminated);
      if ((*reply)->isUnsolicitedResponse() || isBareSuccess(**reply)) continue;

      auto chip = readChipData(**reply);
      if (!chip) return failWith(LibraryError::transactionTerminated);
      // After a request to go online the pad still waits for `proceed`, so the flag stays set. If
      // the gateway step fails and `proceed` is never called, `finish` aborts.
      padIsInTransaction_ = chip->decision == ChipData::Decision::goOnline;
      return std::move(*chip);
    }
  }

  // Looks at events only, so a direct reply is never taken for a removal. Clearing `cardIsIn_`
  // stops `finish` from asking for a card that is already out.
  bool noticesRemoval(const melvo::MPIResponseData& reply) {
    const auto card = reply.isUnsolicitedResponse() ? melvo::readCardData(reply) : std::nullopt;
    if (!card || card->cardStatus.isCardPresent) return false;
    cardIsIn_ = false;
    progress(ProcessUpdate::smartcardRemoved);
    return true;
  }

  /// Whether the pad answered. It reads past the reply to the aborted command, which the next sale must not meet.
  bool abort() {
    // Cleared even if the abort then fails, so `finish` does not try it a second time.
    padIsInTransaction_ = false;
    // `terminateTransaction` may have interrupted the port, and the abort needs it for its own
    // command and reply.
    port_.setInterrupted(false);
    if (!link_.send(commands::abortCommand())) return false;
    const auto deadline = platform::deadlineAfter(kCommandTimeLimit);
    while (true) {
      const auto reply = link_.receive(deadline);
      if (!reply || !*reply) return false;
      // Only a direct, successful reply without a body counts. A late decision or failure from the
      // aborted command is read and dropped.
      if ((*reply)->isSolicitedResponse() && isBareSuccess(**reply)) return true;
    }
  }

  void progress(ProcessUpdate update) { host_.addCallback(ProcessUpdateCallback{update}); }

  CEMBluetoothPortComms& port_;
  MelvoLink link_;
  PinPadHost& host_;
  bool cardIsIn_ = false;
  bool padIsInTransaction_ = false;
};

}  // namespace

// Resets the pad and takes its identity from the reply. A reply without a serial number is treated
// as no pad at all, and failing to save the details fails the check or connection too.
Result<> MelvoPinPad::identify(const std::string& modelNumber) {
  const auto reply =
      MelvoLink(port()).exchange(commands::resetDeviceCommand(melvo::kResetIdentify), MelvoLink::Expect::data);
  if (!reply) return fail(reply.error());
  const auto software = melvo::readSoftwareInfo(*reply);
  if (!software || !hasText(software->serialNumber)) return failWith(LibraryError::pinPadNotConnected);

  // A save writes every internal setting, so the snapshot would undo any update since it was taken.
  DeraReviMobilePropertiesImpl fresh;
  fresh.setPoiInformation(CEXPointOfInteraction{.make = std::string(kMelvoMake),
                                                .model = modelNumber,
                                                .firmwareName = software->MPIType,
                                                .firmwareVersion = software->MPIVersion,
                                                .serialNumber = software->serialNumber});
  fresh.setKernelVersionOnPinPad(software->MPIVersion);
  return fresh.saveInternalProperties(false);
}

Result<> MelvoPinPad::show(std::string_view text) {
  const auto command =
      commands::displayTextCommand(text, /*isFourRow=*/true, /*isBacklightOn=*/true, /*isUTF8Encoding=*/true);
  // The temporary link discards whatever input is waiting, so this must run while no other
  // conversation is going on; `displayText` and `clearTextAfter` hold the turn for it.
  return MelvoLink(port()).exchange(command, MelvoLink::Expect::anything).map([](const auto& /*reply*/) {});
}

std::unique_ptr<ChipReader> MelvoPinPad::makeChipReader(PinPadHost& host) {
  return std::make_unique<MelvoChipReader>(port(), host);
}

}  // namespace tessaro::derarevi
