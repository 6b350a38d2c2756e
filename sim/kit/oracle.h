// Expected values from outside the code under test.
#pragma once

#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"

namespace tessaro::sim {

/// Bytes written out by hand, with blanks wherever they help: `hex("9F02 06 000000001234")`.
Bytes hex(std::string_view digits);

struct CommandResult {
  int status = 0;
  std::string output;
};

/// Runs a shell command, such as `openssl` or `xmllint`, with `input` on its standard input.
CommandResult runCommand(const std::string& command, std::string_view input = {});

}  // namespace tessaro::sim
