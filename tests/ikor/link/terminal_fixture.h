// A test with a simulated terminal plugged in.
#pragma once

#include "sim/ikor/terminal.h"
#include "sim/kit/fixture.h"
#include "tessaro/ikor/admin/administration.h"

namespace tessaro::ikor {

using Node = sim::IkorNode;
using Terminal = sim::IkorTerminal;
using sim::hex;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// Virtual inheritance lets a test's listener also derive from a channel delegate that has the same
// virtual base, with one shared set of these overrides.
struct ChannelListener : virtual ICIKORDeviceDelegate {
  void accessoryDidConnect(ICIKORDevice&) override { events.emplace_back("connect"); }
  void accessoryDidDisconnect(ICIKORDevice&) override { events.emplace_back("disconnect"); }
  void logEntry(const std::string& text, Severity) override {
    log.with([&](std::string& lines) { lines += text + '\n'; });
  }

  std::vector<std::string> events;
  Guarded<std::string> log;
};

class TerminalTest : public sim::SimulatedTest {
 protected:
  TerminalTest() { terminal.plugIn(); }

  Terminal terminal;
};

/// With an open administration channel whose delegate is a `Listener`.
template <typename Listener>
class OpenAdministrationTest : public TerminalTest {
 protected:
  OpenAdministrationTest() {
    // The delegate is set before the channel opens, so that whatever is reported during opening
    // already reaches the listener.
    admin->setDelegate(listener);
    EXPECT_EQ(admin->open(), OpenResult::ready);
    // Drops the messages of the opening itself, so a test's first sent() returns only what the
    // test caused.
    sent();
  }

  /// What the terminal has received since the last call.
  std::vector<Node> sent() {
    // Pending work has to finish first, or messages still under way would turn up in the next call
    // instead.
    settle();
    return terminal.takeMessages(Terminal::kAdministration);
  }
  void answer(Tag request, std::vector<Node> fields) { terminal.answer(Terminal::kAdministration, request, fields); }
  void terminalSends(const Node& message) {
    terminal.sendMessage(Terminal::kAdministration, message);
    settle();
  }

  std::shared_ptr<Listener> listener = std::make_shared<Listener>();
  // TerminalTest's constructor has plugged the terminal in by the time this initializer runs.
  std::shared_ptr<ICAdministration> admin = ICAdministration::sharedChannel();
};

}  // namespace tessaro::ikor
