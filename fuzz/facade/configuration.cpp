// The maker's server's reply to the configuration fetch.
#include "tessaro/facade/configuration.h"

#include <cstdlib>

using namespace tessaro;

// Parses the input and aborts if the sandbox flag reads as true, or if a configuration that passes
// the check has no name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Value configuration = parseConfiguration(asText({data, size}));
  isSandbox(configuration);
  if (configuration["data"]["sandbox"].boolean()) std::abort();
  if (checkConfiguration(configuration) && !configuration["data"]["name"].text()) std::abort();
  return 0;
}
