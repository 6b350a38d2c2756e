/*
 * Sends blocking commands to the terminal and reduces their replies to checked values.
 * CommandPort::perform writes a request and waits; read pairs the message with a log; the Reply
 * methods then narrow it from fields to first field, status byte and finally a yes or no. declare
 * and serve register handlers with the same messenger for late replies and for the terminal's own
 * requests. Those handlers hold copies of the port, which itself holds references, so the device
 * and messenger must outlive them.
 */
#include "tessaro/ikor/admin/command.h"

#include "tessaro/core/text.h"
#include "tessaro/platform/io/network.h"

namespace tessaro::ikor {
namespace {

constexpr int kCentury = 2000;
constexpr std::size_t kDatePartDigits = 2;

}  // namespace

std::vector<ICTLVTreeElement> Reply::fields() const {
  return message ? message->fields() : std::vector<ICTLVTreeElement>{};
}

std::optional<ICTLVTreeElement> Reply::field(const ExpectedField& expected) const {
  if (!message) return std::nullopt;
  auto first = message->firstField();
  if (first && first->identifier() == expected.tag) return first;
  log.error(expected.mismatchLine, first ? first->identifier() : 0);
  return std::nullopt;
}

std::optional<std::uint8_t> Reply::status(const ExpectedField& expected) const {
  const auto first = field(expected);
  if (!first) return std::nullopt;
  if (first->data().empty()) log.error(expected.mismatchLine, expected.tag);
  return first->firstByte();
}

bool Reply::reportsSuccess(const StatusCommand& command) const {
  const auto byte = status(command.status);
  // Here the time-out or mismatch was dealt with earlier, so neither the success nor the failure
  // line is written.
  if (!byte) return false;
  if (*byte == 0) {
    log.trace(command.successLine);
  } else {
    log.write(command.failureSeverity, command.failureLine);
  }
  return *byte == 0;
}

void CommandPort::declare(const Command& command, std::function<void(const Reply&)> readLate) const {
  Messenger::Action action{std::string(command.handler)};
  if (readLate) {
    // Copying the port and command frees the handler from this call, but the command's string
    // views must still point to lasting text.
    action.handler = [port = *this, command, readLate = std::move(readLate)](const Message& message) {
      readLate(port.read(command, message));
    };
  }
  messenger_.addAction(replyTo(command.request), std::move(action));
}

void CommandPort::serve(Tag request, std::string_view name,
                        std::function<void(const ICTLVTreeElement&, const Log&)> handler) const {
  auto onRequest = [port = *this, name, handler = std::move(handler)](const Message& message) {
    handler(*message, port.enter(name));
  };
  messenger_.addAction(request, {std::string(name), std::move(onRequest)});
}

Reply CommandPort::perform(const Command& command, const ICTLVTreeBuilder& request) const {
  return read(command,
              messenger_.writeCommandWithData(request.serializedBuffer(), command.timeout, replyTo(command.request)));
}

Reply CommandPort::read(const Command& command, const Message& message) const {
  const Log log = command.logsHandlerName ? channel_.enter(command.handler) : channel_.log(command.handler);
  // A command with an empty line leaves reporting to its caller, as kUpdateKey does.
  if (!message && !command.timeoutLine.empty()) log.error(command.timeoutLine);
  return {message, log};
}

void readDatePart(const ICTLVTreeElement& field, Tag firstTag, const DateParts& parts, platform::DateTime& date,
                  const Log& log) {
  // A tag below firstTag turns into a huge number in the comparison, so one check covers both
  // ends.
  const Tag index = field.identifier() - firstTag;
  if (index >= parts.size()) return;
  const auto [member, logLine] = parts[index];
  date.*member = leadingInt32(asText(field.data()).substr(0, kDatePartDigits));
  // "24" becomes 2024.
  if (member == &platform::DateTime::year) date.year += kCentury;
  log.info(logLine, date.*member);
}

std::optional<std::string> resolveIPv4(std::string_view hostName) {
  const auto addresses = platform::resolveHost(hostName);
  if (!addresses) return std::nullopt;
  for (const platform::IpAddress& address : *addresses) {
    if (address.isV4()) return address.text();
  }
  return std::nullopt;
}

}  // namespace tessaro::ikor
