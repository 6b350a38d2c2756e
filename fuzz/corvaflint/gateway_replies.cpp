// Gateway replies whose members are of any kind.

#include "tessaro/corvaflint/readers/melvo_server_config.h"
#include "tessaro/corvaflint/rest/charge_request.h"
#include "tessaro/drivers/corvaflint/results.h"
#include "tessaro/platform/documents/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaro;
  using namespace tessaro::corvaflint;
  const Value reply = platform::parseJson(asText(ByteView(data, size))).value_or(Value());
  for (const ChargeKind kind : {ChargeKind::charge, ChargeKind::other}) {
    const auto charge = readCharge(reply, kind);
    if (!charge) continue;
    chipSaleResult(*charge, reply["card"]);
    captureResult(*charge, reply);
  }
  requestedAmount(reply);

  CFTMelvoServerConfig list;
  list.parseServerResponse(reply);
  list.updatesRequiredWithMelvoConfig({{"os", "1"}, {"mpi", "1"}, {"emv.cfg", "1"}});
  return 0;
}
