// A first sale through the facade, with the till of examples/till/application beside this file.
//
//     first_sale <merchant token> <server URL> [<serial device> <protocol string> <accessory name>]
#include <fmt/format.h>

#include <cstdlib>
#include <span>

#include "application/facade_till.h"
#include "tessaro/drivers/derarevi/driver.h"
#include "tessaro/platform/io/accessory.h"
#include "tessaro/platform/threads/run_loop.h"

using namespace tessaro;

namespace {

int failed(std::string_view what, const Error& error) {
  fmt::print(stderr, "{}: {} ({} {})\n", what, error.description, error.domain, error.code);
  return 1;
}

/// Makes the reader on a serial line known to the libraries, which find it by its protocol string and name.
Result<> attachReader(const char* device, std::string protocol, std::string name) {
  auto line = platform::openSerialDevice(device);
  if (!line) return fail(line.error());
  std::vector<platform::FileDescriptor> descriptors;
  descriptors.push_back(std::move(*line));
  platform::AccessoryManager::sharedInstance().attachDescriptors(
      {.name = std::move(name), .protocolStrings = {std::move(protocol)}}, std::move(descriptors));
  return {};
}

/// What the merchant's gateway needs and has no default for. The settings page lists them all: hosts, keys, pass
/// phrases. A secret comes from the deployment, never from the source.
void configureGateways() {
  if (const char* passPhrase = std::getenv("TILL_STORE_PASS_PHRASE")) {
    // DeraRevi's encrypted store, which keeps its unsent sales.
    derarevi::DeraReviDriver::setDatabasePassword(passPhrase);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::span arguments(argv, argc);
  if (arguments.size() != 3 && arguments.size() != 6) {
    fmt::print(stderr, "Usage: first_sale <merchant token> <server URL> [<serial device> <protocol> <name>]\n");
    return 2;
  }
  if (arguments.size() == 6) {
    if (auto attached = attachReader(arguments[3], arguments[4], arguments[5]); !attached) {
      return failed("The reader could not be attached", attached.error());
    }
  }

  configureGateways();
  // The resource folder, by default this program's, must hold "public.pem", the key that signs the reports.
  const auto till = std::make_shared<till::FacadeTill>(arguments[1], arguments[2],
                                                       [](std::string_view line) { fmt::print("{}\n", line); });
  if (auto opened = till->open(); !opened) return failed("The till could not open", opened.error());
  if (auto begun = till->beginSale(1234); !begun) return failed("The sale was refused", begun.error());
  // The till's callbacks come through the main loop, which runs only while this thread runs it.
  if (!platform::RunLoop::runUntil([&] { return !till->results.empty(); }, 5min)) {
    fmt::print(stderr, "The sale did not end\n");
    return 1;
  }
  const till::SaleResult& result = till->results.front();
  fmt::print("{}: {}\n", result.isApproved ? "Approved" : "Not approved", result.details.description());
  return result.isApproved ? 0 : 1;
}
