// The JSON that a script hands to the bridge, and the same values on their way back to it.
#include "tessaro/facade/script_bridge.h"

#include <cstdlib>

#include "tessaro/platform/device/console.h"

using namespace tessaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::console::setSink([](std::string_view) {});
  const std::string text = toText({data, size});
  DravixiOSBridge bridge(nullptr, {});
  bridge.dravix.set(std::make_shared<Tessaro>(DriverTable{}));
  bridge.processsale(text);
  bridge.phonereferral(text);

  const Value value = Global::dictionaryWithJsonString(text);
  Global::formatAmount(value["Amount"]);
  const auto written = Global::genJSONFrom(value);
  if (!written) return 0;
  if (written->find_first_of(" \r\n") != std::string::npos) std::abort();
  if (Global::dictionaryWithJsonString(written).isNull()) std::abort();
  return 0;
}
