/*
 * Drives the exchange with the PIN pad through contexts whose steps a test writes. A script gets a
 * response and returns a Step, and a context notes what it was given in a journal that it shares
 * with the contexts it makes, so one list shows how control passed between them. The tests compare
 * this journal with what the simulated PIN pad heard and with the events that the application got.
 * Two tests script nothing: one runs a logon, the other a sale that is begun and aborted from
 * other threads.
 */
#include "fixture.h"
#include "tessaro/maldora/contexts/commands.h"
#include "tessaro/maldora/contexts/group.h"
#include "tessaro/maldora/manager.h"

namespace tessaro::maldora {
namespace {

/// Lines of "name code field": what each context was given.
using Journal = std::vector<std::string>;

/// A context of an application's own, whose steps the test writes.
class ScriptedContext : public RezariContext {
 public:
  using Script = std::function<Step(ScriptedContext& self, const REZARIResponse& response)>;

  ScriptedContext(ContextHost& host, std::string_view name, std::string_view type, std::shared_ptr<Journal> journal,
                  Script script, std::weak_ptr<RezariContextGroup> parent = {})
      : RezariContext(host, name, type, std::move(parent)), journal_(std::move(journal)), script_(std::move(script)) {}

  using RezariContext::process;
  Step process(const REZARIResponse& response) override {
    const auto& fields = response.ResponseArray;
    // A response of fewer than two fields is noted with an empty last part. The answer 099|20 to
    // the context "caller" becomes "caller 099 20".
    journal_->push_back(
        fmt::format("{} {} {}", name(), response.REZARIResponseCode, fields.size() > 1 ? fields[1] : ""));
    // Counted before the script runs, so a script sees 1 at its first response and can choose its
    // step by this number.
    ++calls;
    return script_(*this, response);
  }

  /// Another context that notes into the same journal.
  std::shared_ptr<ScriptedContext> make(std::string_view name, std::string_view type, Script script) {
    return std::make_shared<ScriptedContext>(host, name, type, journal_, std::move(script));
  }
  void ready() { host.callTerminalReady(); }

  int calls = 0;

 private:
  std::shared_ptr<Journal> journal_;
  Script script_;
};

class ContextTest : public MaldoraTest {
 protected:
  ContextTest() { connect(); }

  void begin(std::string_view type, ScriptedContext::Script script) {
    // The factory takes `script` by reference and moves it out, so it has to run before begin
    // returns, and no more than once.
    manager.registerRezariContext([&](ContextHost& host) {
      return std::make_shared<ScriptedContext>(host, "caller", type, journal, std::move(script));
    });
  }

  TransactionComManager& manager = TransactionComManager::sharedTransactionComManager();
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
};

TEST_F(ContextTest, ASubContextSendsItsOwnRequestAndReturnsToItsCaller) {
  begin("20", [](ScriptedContext& self, const REZARIResponse& /*response*/) {
    if (self.calls > 1) {
      self.ready();
      return Step::done();
    }
    // The sub-context hands its answer straight back, so the one reply to 87 is noted twice: by
    // the sub-context, then by its caller, whose second call ends the exchange.
    auto sub = self.make("sub", "87", [](ScriptedContext& sub, const REZARIResponse& answer) {
      return sub.backToCallerRezariContext(answer);
    });
    sub->appendRequestOption("TB");
    return self.goSubRezariContext(sub);
  });
  // Lets the 20 go out first, so that the refusal falls on the 87.
  settle();
  // The NAK asks for the sub-context's request, not for its caller's.
  pinPad.refuseNextMessage();
  runFor(10s);
  EXPECT_THAT(pinPad.heard(), ElementsAre("20", "87|TB", "87|TB"));
  EXPECT_THAT(*journal, ElementsAre("caller 099 20", "sub 000 87", "caller 000 87"));
  EXPECT_THAT(takeEvents(), ElementsAre("busy", "ready"));
  EXPECT_TRUE(terminal.isTerminalReady());
}

TEST_F(ContextTest, EndingASubContextDropsWhatItsCallerAnswers) {
  begin("44", [](ScriptedContext& self, const REZARIResponse& response) {
    if (self.calls == 1) {
      auto sub = self.make("sub", "87", [](ScriptedContext& sub, const REZARIResponse& answer) {
        if (sub.calls == 1) return Step::send("87\x1cPE");
        // The caller gets this answer and asks to send 20 in its second step. That send is
        // dropped: in ten seconds the PIN pad hears nothing after 87|PE.
        sub.endContext(answer);
        return Step::wait();
      });
      // With the response passed along, the sub-context starts on it at once. It notes the 44 and
      // sends 87|PE, and no plain 87 goes out for it.
      return self.goSubRezariContext(sub, &response);
    }
    if (self.calls == 2) return Step::send("20");
    self.ready();
    return Step::done();
  });
  runFor(10s);
  EXPECT_THAT(pinPad.takeHeard(), ElementsAre("44", "87|PE"));
  EXPECT_FALSE(terminal.isTerminalReady());

  // The caller is current again, and waits.
  pinPad.say("099|20");
  runFor(1s);
  EXPECT_THAT(*journal, ElementsAre("caller 000 44", "sub 000 44", "sub 000 87", "caller 000 87", "caller 099 20"));
  EXPECT_THAT(takeEvents(), ElementsAre("busy", "ready"));
  EXPECT_TRUE(terminal.isTerminalReady());
}

TEST_F(ContextTest, EndingAContextSignalsReadyOnlyOutsideAGroup) {
  const ScriptedContext::Script end = [](ScriptedContext& self, const REZARIResponse& response) {
    self.endContext(response);
    return Step::done();
  };
  begin("20", end);
  runFor(10s);
  EXPECT_THAT(takeEvents(), ElementsAre("busy", "ready"));

  manager.registerRezariContextGroup([&](ContextHost& host) {
    auto group = std::make_shared<RezariContextGroup>(host);
    // The group owns its members, while the scripted member refers back to it through a weak
    // pointer, so the two do not keep each other alive.
    group->contexts = {std::make_shared<ScriptedContext>(host, "member", "20", journal, end, group),
                       std::make_shared<SetMlModeRezariContext>(host, group)};
    return group;
  });
  runFor(10s);
  // The first 20 is from the context outside the group. Inside it, ending the member leads on to
  // 87|ML, and ready comes once for the whole group.
  EXPECT_THAT(pinPad.heard(), ElementsAre("20", "20", "87|ML"));
  EXPECT_THAT(takeEvents(), ElementsAre("busy", "ready"));
}

TEST_F(ContextTest, ALogonOfItsOwnSendsFiftyAndPostsNoChipData) {
  // The control characters are added separately because a hex escape takes in every hex digit
  // after it: "\x1c00" would be one character.
  const std::string ecrNo = std::string("I6") + '\x1c' + "00" + '\x04' + "7777";
  terminal.setEcrNo(ecrNo);
  // The twelve digits are read in pairs as year, month, day, hour, minute and second.
  pinPad.answerNext("50", "001|50|000001|260315150359|00");
  pinPad.answerNext("99", "099|50|000001|260315150359|00");
  manager.registerRezariContext([](ContextHost& host) { return std::make_shared<LogonRezariContext>(host); });
  expectEntries(finish(), {{"ErrorCode", "0"},
                           {"ErrorMessage", "No Error"},
                           {"TransDate", "2026-03-15"},
                           {"TransTime", "15:03:59"},
                           {"ResponseCode", "00"},
                           {"ReferenceNum", ecrNo}});
  EXPECT_THAT(pinPad.heard(), ElementsAre("50|I6007777|000001", "99", "97"));
  EXPECT_THAT(server.requests(), IsEmpty());
}

TEST_F(ContextTest, OtherThreadsMayBeginAndAbortASale) {
  pinPad.setSilent(true);
  platform::Thread("till", [&] { terminal.purchase(order("12.50")); }).join();
  runFor(6s);
  // The repeat outlives the thread that asked for the sale.
  EXPECT_THAT(pinPad.takeHeard(), ElementsAre("00|1250", "00|1250"));

  pinPad.setSilent(false);
  pinPad.answerNext("00", "");
  runFor(5s);
  EXPECT_THAT(pinPad.takeHeard(), ElementsAre("00|1250"));
  platform::Thread aborting("reset", [&] { terminal.reset(); });
  // The reset takes simulated time, so this thread runs it before it joins. Joining first would
  // block the thread that moves the clock.
  runFor(2s);
  aborting.join();
  EXPECT_THAT(pinPad.heard(), ElementsAre("97"));
  EXPECT_THAT(takeEvents(), ElementsAre("busy", "busy", "ready"));
  EXPECT_THAT(application->receipts, IsEmpty());
  EXPECT_TRUE(terminal.isTerminalReady());
}

}  // namespace
}  // namespace tessaro::maldora
