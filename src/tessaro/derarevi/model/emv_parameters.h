// Terminal parameters that differ from one card application to the next.
#pragma once

#include <string>

namespace tessaro::derarevi {

/// All fields are upper-case hexadecimal. TAC is a terminal action code.
struct ApplicationData {
  std::string aid;
  std::string versionNumber;
  std::string tacDefault;
  std::string tacDenial;
  std::string tacOnline;

  bool operator==(const ApplicationData&) const = default;
};

/// One application's exception to a parameter's default.
struct ValuePair {
  std::string aid;
  std::string value;

  bool operator==(const ValuePair&) const = default;
};

}  // namespace tessaro::derarevi
