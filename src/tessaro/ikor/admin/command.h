// What the parts of the administration channel share: blocking commands as table rows, and reading their replies.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "tessaro/ikor/link/device.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::ikor {

struct Command {
  Tag request = 0;
  /// Names the reading of the reply in the log.
  std::string_view handler;
  std::string_view timeoutLine;
  std::chrono::milliseconds timeout = 5s;
  bool logsHandlerName = true;
};

/// The first field that a reply must have, and what is logged when it has another.
struct ExpectedField {
  Tag tag = 0;
  std::string_view mismatchLine = "%s tag not found";
};

/// A command whose reply is one status byte, where 0 is success.
struct StatusCommand {
  Command command;
  ExpectedField status;
  std::string_view successLine;
  std::string_view failureLine;
  Severity failureSeverity = Severity::warn;
};

/// The end of a command: what came, if anything, and the log to read it under.
struct Reply {
  Message message;
  Log log;

  /// Empty after a time-out.
  std::vector<ICTLVTreeElement> fields() const;
  /// The first field, if it is the expected one.
  std::optional<ICTLVTreeElement> field(const ExpectedField& expected) const;
  /// The same, and only if it has a value.
  std::optional<std::uint8_t> status(const ExpectedField& expected) const;
  bool reportsSuccess(const StatusCommand& command) const;
};

/// The administration channel as its parts see it.
class CommandPort {
 public:
  CommandPort(ICIKORDevice& channel, Messenger& messenger) : channel_(channel), messenger_(messenger) {}

  ICIKORDevice& channel() const { return channel_; }
  Messenger& messenger() const { return messenger_; }
  Log enter(std::string_view operation) const { return channel_.enter(operation); }

  /// Makes the command's reply known. One that nobody waits for is discarded, or else only shown to `readLate`.
  void declare(const Command& command, std::function<void(const Reply&)> readLate = {}) const;
  /// Handles a request of the terminal on the communication thread.
  void serve(Tag request, std::string_view name,
             std::function<void(const ICTLVTreeElement&, const Log&)> handler) const;

  Reply perform(const Command& command) const { return perform(command, ICTLVTreeBuilder(command.request)); }
  Reply perform(const Command& command, const ICTLVTreeBuilder& request) const;

 private:
  Reply read(const Command& command, const Message& message) const;

  ICIKORDevice& channel_;
  Messenger& messenger_;
};

/// The terminal writes a date as six fields of two digits, with consecutive tags.
struct DatePart {
  int platform::DateTime::*member;
  std::string_view logLine;
};
using DateParts = std::array<DatePart, 6>;
/// Sets the part of `date` that the field holds, if it is one of the six from `firstTag` on.
void readDatePart(const ICTLVTreeElement& field, Tag firstTag, const DateParts& parts, platform::DateTime& date,
                  const Log& log);

/// The first IPv4 address of the host, as dotted text. It waits for the resolver.
std::optional<std::string> resolveIPv4(std::string_view hostName);

}  // namespace tessaro::ikor
