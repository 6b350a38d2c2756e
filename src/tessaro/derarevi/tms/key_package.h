// The files that pass between a PIN pad and terminal management when keys are injected. Their contents are opaque.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "tessaro/core/bytes.h"

namespace tessaro::derarevi {

using NamedFiles = std::map<std::string, Bytes, std::less<>>;
/// For each key file, whether the PIN pad installed it.
using KeyOutcomes = std::map<std::string, bool, std::less<>>;

struct IpsekKeyPackage {
  NamedFiles keyFiles;
  /// The server's reference for each file. The legacy exchange has none.
  std::map<std::string, std::string, std::less<>> guids;
};

}  // namespace tessaro::derarevi
