// Any answer of terminal management can be applied to a real store, and the settings that it leaves can be used.

#include <cstdlib>

#include "sim/kit/sandbox.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/tms/requests.h"
#include "tessaro/derarevi/tms/responses.h"
#include "tessaro/derarevi/tms/update_property.h"

using namespace tessaro;
using namespace tessaro::derarevi;

// Opens a store with a password once per process, then feeds each input to three response parsers.
// The last parser also gets the properties and the update state, so the getters and the request
// after it run on whatever the answer left there.
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  static const sim::Sandbox sandbox;
  // Must list the name that each input passes to setPinpadName below, where a refusal aborts.
  DeraReviMobilePropertiesImpl::setPinPadSource([] { return std::vector<std::string>{"DBP0"}; });
  // Each step runs only if the one before it succeeded, so the single check below covers all
  // three.
  const auto opened = SQLiteHelper::initialiseWithPassword("fuzz")
                          .and_then(DeraReviMobilePropertiesImpl::initialise)
                          .and_then(TmsUpdateProperty::initialise);
  if (!opened) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView answer(data, size);
  std::ignore = TmsStatusResponse::readResponseXml(answer);
  std::ignore = TmsIpsekResponse::readResponseXml(answer);

  DeraReviMobilePropertiesImpl properties;
  TmsUpdateProperty updateState;
  if (!properties.setPinpadName("DBP0")) std::abort();
  // A refused answer is a valid outcome, so the result is dropped. The calls below run even then,
  // which also covers settings from an answer that was only partly applied.
  std::ignore = TmsConfigResponse::readResponseXml(answer, properties, updateState);
  properties.tryToSetDefaultCurrency();
  properties.maximumAmount();
  properties.getFloorLimit("A0000000031010");
  updateState.isStatusUpdateCritical();
  updateState.isConfigUpdateCritical();
  TmsRequest{properties}.sms({.phoneNumber = "0123"});
  return 0;
}
