// A certification-authority public key, as it travels between the application and a reader.
#pragma once

#include <string>

namespace tessaro::navok {

/// Every field is hexadecimal text. A record from a key list has only `location`, `rid` and `index`.
struct CAPK {
  std::string location;
  std::string index;
  std::string size;
  std::string rid;
  std::string modulus;
  std::string exponent;
  std::string checksum;

  bool operator==(const CAPK&) const = default;
};

}  // namespace tessaro::navok
