#include "tessaro/platform/io/accessory.h"

using namespace tessaro;

/// Makes the reader on a serial line known to the libraries, which find it by its protocol string.
Result<platform::Accessory> attachSerialReader(const std::filesystem::path& path, const std::string& protocol) {
  auto device = platform::openSerialDevice(path, 115200);
  if (!device) return fail(device.error());

  std::vector<platform::FileDescriptor> descriptors;
  descriptors.push_back(std::move(*device));
  return platform::AccessoryManager::sharedInstance().attachDescriptors(
      {.name = "Counter reader", .serialNumber = "01234567", .protocolStrings = {protocol}}, std::move(descriptors));
}
