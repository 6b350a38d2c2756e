// Gateway replies whose members are of any kind: charges, online authorisations, the merchant account and the
// reader software list.

#include "tessaro/corvaflint/readers/melvo_server_config.h"
#include "tessaro/corvaflint/rest/charge_request.h"
#include "tessaro/corvaflint/rest/emv_transaction.h"
#include "tessaro/corvaflint/rest/session_manager.h"
#include "tessaro/drivers/corvaflint/results.h"
#include "tessaro/platform/documents/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  using namespace tessaro::corvaflint;
  // Input that is not JSON becomes a null value, so the readers also meet a reply without any
  // members.
  const Value reply = platform::parseJson(asText(ByteView(data, size))).value_or(Value());
  for (const ChargeKind kind : {ChargeKind::charge, ChargeKind::other}) {
    const auto charge = readCharge(reply, kind);
    if (!charge) continue;
    // The card details come from the same reply as the charge, so one input can shape both.
    chipSaleResult(*charge, reply["card"]);
    captureResult(*charge, reply);
  }
  if (const auto granted = readAuthorisation(reply)) chipSaleResult(granted->charge, reply["card"]);
  requestedAmount(reply);

  CFTSessionManager session;
  // Any other kind leaves the session's list as it was, and the readers below are still reported
  // to it.
  if (const auto* readers = reply["emv_approved_readers"].list()) session.emvApprovedReaders = *readers;
  for (const auto reader : {ReaderCode::none, ReaderCode::shuttle, ReaderCode::eclipse, ReaderCode::melvo006}) {
    session.readerHasConnected(reader);
  }

  CFTMelvoServerConfig list;
  list.parseServerResponse(reply);
  // The installed versions are fixed at "1", so the input alone decides, through `list`, what
  // needs an update.
  list.updatesRequiredWithMelvoConfig({{"os", "1"}, {"mpi", "1"}, {"emv.cfg", "1"}});
  return 0;
}
