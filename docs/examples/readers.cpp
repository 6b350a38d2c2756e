#include "tessaro/facade/tessaro.h"
#include "tessaro/platform/io/accessory.h"

using namespace tessaro;

/// Makes a Melvo PIN pad on a Bluetooth serial line known to the libraries. DeraRevi tells the pad families apart by
/// the start of the name, and finds the pad by its protocol string.
Result<platform::Accessory> attachMelvoPinPad(const std::filesystem::path& line, const std::string& serialNumber) {
  auto device = platform::openSerialDevice(line);
  if (!device) return fail(device.error());

  platform::Accessory pad{.name = "Melvo " + serialNumber, .manufacturer = "Melvo", .serialNumber = serialNumber};
  pad.protocolStrings = {"com.melvo.shuttle"};
  std::vector<platform::FileDescriptor> descriptors;
  descriptors.push_back(std::move(*device));
  return platform::AccessoryManager::sharedInstance().attachDescriptors(std::move(pad), std::move(descriptors));
}

/// Once it is attached, the facade lists it. Connecting ends in `PinpadconnectionComplete`.
Result<bool> connectFirstReader(Tessaro& facade) {
  const auto readers = facade.getPinpadList().value_or(std::vector<std::string>{});
  if (readers.empty()) return false;
  return facade.selectPinPad(readers.front()).and_then([&](bool) { return facade.connectPinPad(); });
}
