/*
 * Decodes hand-written hexadecimal and runs shell commands for their output and exit status,
 * throwing if the digits are invalid or the command cannot be started.
 */
#include "sim/kit/oracle.h"

#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"

namespace tessaro::sim {

Bytes hex(std::string_view digits) {
  auto bytes = fromHex(replaceAll(replaceAll(digits, " ", ""), "\n", ""));
  if (!bytes) throw std::invalid_argument(fmt::format("Not hexadecimal: {}", digits));
  return std::move(*bytes);
}

CommandResult runCommand(const std::string& command, std::string_view input) {
  // A file in memory rather than a pipe, so that no amount of input can block.
  const int inputFile = memfd_create("input", 0);
  if (write(inputFile, input.data(), input.size()) != std::ssize(input)) throw std::runtime_error("Cannot keep input");
  // Opening /dev/fd anew starts at offset 0, although the write above left the descriptor at the
  // end. `exec` redirects the shell itself, so the commands after it inherit the input.
  std::FILE* output = popen(fmt::format("exec </dev/fd/{}; {}", inputFile, command).c_str(), "re");
  close(inputFile);
  if (output == nullptr) throw std::runtime_error("Cannot run " + command);

  CommandResult result;
  for (int c = std::fgetc(output); c != EOF; c = std::fgetc(output)) result.output += static_cast<char>(c);
  const int status = pclose(output);
  // A shell that was ended by a signal has no exit code and gives -1.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace tessaro::sim
