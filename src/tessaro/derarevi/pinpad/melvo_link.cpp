/*
 * Carries commands to the pad and assembles its bytes into checked replies. `MelvoLink` reads from
 * the port into a `MelvoReplyReader`, which splits the bytes into frames and joins chained frames.
 * Simple commands go through `exchange`; a caller that must react to events on the way uses `send`
 * and `receive` itself, and `readChipData` then extracts the card's decision. The reader keeps
 * partial input between calls, so a new conversation must start from `resynchronise`.
 */
#include "tessaro/derarevi/pinpad/melvo_link.h"

#include "tessaro/core/checksum.h"
#include "tessaro/derarevi/model/card_data.h"
#include "tessaro/derarevi/model/card_scheme.h"
#include "tessaro/derarevi/model/tlv.h"
#include "tessaro/derarevi/pinpad/time_limits.h"
#include "tessaro/melvo/replies.h"

namespace tessaro::derarevi {

namespace {

using melvo::MPIResponseData;
using Decision = ChipData::Decision;

constexpr std::array kDecisions{std::pair{melvo::tag::kTransactionApproved, Decision::approve},
                                std::pair{melvo::tag::kOnlineAuthorisationRequired, Decision::goOnline},
                                std::pair{melvo::tag::kTransactionDeclined, Decision::decline}};

ChipData chipDataFrom(Decision decision, const melvo::MPITLVObject& object) {
  const auto& children = object.constructedTLVObject;
  auto track = melvo::textOfTag(children, melvo::tag::kIccMaskedTrack2);
  if (!track) track = melvo::textOfTag(children, melvo::tag::kIccAlternativeMaskedTrack2);
  // Masked once more, for a pad that is set up to mask less.
  return {.decision = decision,
          .tags = TlvUtils::extractIccTags(object.rawData),
          .maskedPan = TransactionUtils::getMaskedPanFromTrack2(track, kIinLength),
          .maskedTrack2 = TransactionUtils::getMaskedTrack2Data(track)};
}

}  // namespace

// The XOR of a whole frame, check byte included, is zero when it is intact: 01 02 03 gives 0. A
// frame that does not yet complete a reply stays in the joiner, and the loop goes on to the next.
Result<std::optional<MPIResponseData>> MelvoReplyReader::next() {
  while (const auto frame = splitter_.next()) {
    if (xorCheckByte(*frame) != 0) return failWith(LibraryError::pinPadNotConnected);
    if (auto reply = joiner_.add(*frame)) return reply;
  }
  return std::nullopt;
}

std::optional<ChipData> readChipData(const MPIResponseData& reply) {
  if (!reply.isSuccess()) return std::nullopt;
  // The first decision template in the reply's own order wins; the order of `kDecisions` has no
  // influence.
  for (const auto& object : reply.tlv()) {
    for (const auto& [tag, decision] : kDecisions) {
      if (object.tagID() == tag) return chipDataFrom(decision, object);
    }
  }
  return std::nullopt;
}

bool isBareSuccess(const MPIResponseData& reply) { return reply.isSuccess() && reply.body.empty(); }

// Both places must be emptied: bytes waiting in the port, and a half-built frame or chain in the
// reader, which would otherwise be joined to the next reply.
void MelvoLink::resynchronise() {
  port_.discardInput();
  reader_ = {};
}

Result<> MelvoLink::send(const melvo::CommandFrame& command) {
  if (!command) return failWith(LibraryError::requestInvalid);
  return port_.write(*command);
}

Result<std::optional<MPIResponseData>> MelvoLink::receive(platform::Instant deadline) {
  while (true) {
    // Replies already buffered come first, so two that arrived in one read are given by two calls
    // without touching the port. An error also leaves here.
    if (auto reply = reader_.next(); !reply || *reply) return reply;
    const auto bytes = port_.read(deadline);
    if (!bytes) return fail(bytes.error());
    if (bytes->empty()) return std::nullopt;
    reader_.append(*bytes);
  }
}

Result<MPIResponseData> MelvoLink::exchange(const melvo::CommandFrame& command, Expect expect) {
  if (const auto sent = send(command); !sent) return fail(sent.error());
  // One deadline covers the whole exchange, so a stream of events cannot prolong it.
  const auto deadline = platform::deadlineAfter(kCommandTimeLimit);
  while (true) {
    const auto received = receive(deadline);
    if (!received) return fail(received.error());
    if (!*received) return failWith(LibraryError::pinPadNotConnected);
    const MPIResponseData& reply = **received;
    // Events are passed over, and so is a bare acknowledgement when data is still to come. With
    // `Expect::anything` that acknowledgement is itself the answer.
    if (reply.isUnsolicitedResponse() || (expect == Expect::data && isBareSuccess(reply))) continue;
    if (!reply.isSuccess()) return failWith(LibraryError::pinPadNotConnected);
    return reply;
  }
}

}  // namespace tessaro::derarevi
