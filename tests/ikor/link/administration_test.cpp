/*
 * Plays the payment terminal against the administration channel, checking the messages it is sent
 * and the results that callers get. Messages are trees of tagged nodes, and a reply carries the
 * tag of its request plus 0x01000000. Traffic runs both ways: commands wait for their reply, while
 * the terminal also sends requests that must be answered. A stand-alone payment combines the two,
 * with a first reply and a result that comes later as a request. Calling sent() also empties its
 * list, so each check covers the messages since the last one.
 */
#include "terminal_fixture.h"
#include "tessaro/platform/device/device.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/io/network.h"

namespace tessaro::ikor {
namespace {

constexpr auto kChannel = Terminal::kAdministration;

// Keeps the whole series of answers, so a payment that is reported twice shows up, but just the
// latest result and wake-up time.
struct Application : ChannelListener, ICAdministrationDelegate {
  void transactionDidEndWithTimeoutFlag(bool answered, const ICDoTransactionResult& ended,
                                        const std::optional<Bytes>&) override {
    answers.push_back(answered);
    result = ended;
  }
  void shouldScheduleWakeUpNotification(const WakeUpNotification& notification) override {
    wakeUp = notification.fireDate;
  }
  void messageReceivedWithData(const ICTLVTreeElement& message) override { events.push_back(message.text()); }

  std::vector<bool> answers;
  ICDoTransactionResult result;
  std::optional<platform::WallTime> wakeUp;
};

using Administration = OpenAdministrationTest<Application>;

TEST_F(Administration, WorksWithASlowTerminalThatSendsByteByByte) {
  // The fixture has already opened the channel, so it is closed to repeat the opening under these
  // conditions.
  admin->close();
  terminal.splitReads(1);
  terminal.ignoreNext(kChannel, 2);
  EXPECT_EQ(admin->open(), OpenResult::ready);
  EXPECT_EQ(admin->open(), OpenResult::ready);
  // Two attempts are ignored and the third is answered, which makes three messages. The second
  // open finds the channel ready and sends nothing.
  EXPECT_EQ(sent(), std::vector(3, Node::message(0x60010002)));
  EXPECT_EQ(admin->batteryLevel(), 83);

  const ICTmsInformation tms{"192.168.1.10", "7005", "SHOP-0042", {}, "MAIN"};
  EXPECT_EQ(admin->setTmsInformation(tms), TmsResult::accepted);
  EXPECT_EQ(sent().back().valueOf(0x40003120), hex("0A01A8C0"));
  EXPECT_EQ(admin->getTmsInformation(), tms);
}

TEST_F(Administration, CommandsFromFourThreadsEachGetTheirOwnAnswer) {
  terminal.splitReads(1);
  // The answer depends on the number in the request, so a thread that received another's reply
  // would see a wrong value.
  terminal.onMessage(kChannel, 0x60010028, [](const Node& request) {
    return std::vector{Node::message(0x61010028, {Node::number(0x40002d10, 1000 + request.numberOf(0x40002d00), 4)})};
  });
  std::vector<platform::Thread> callers;
  for (int caller = 0; caller < 4; ++caller) {
    callers.emplace_back("caller", [this, caller] {
      // Each thread steps by four from its own start, so together they ask for 0 to 39 without a
      // repeat.
      for (int number = caller; number < 40; number += 4) EXPECT_EQ(admin->getPeripheralStatus(number), 1000 + number);
    });
  }
}

TEST_F(Administration, OpeningTellsItsFailuresApart) {
  admin->close();
  terminal.setSilent(true);
  EXPECT_EQ(admin->open(), OpenResult::noAnswer);
  // A silent terminal is asked once a second, 15 times, before the opening gives up; the session
  // is closed again afterwards.
  EXPECT_EQ(elapsed(), 15s);
  EXPECT_EQ(sent().size(), 15U);
  EXPECT_FALSE(terminal.hasSession(kChannel));

  terminal.refuseSessions(true);
  EXPECT_EQ(admin->open(), OpenResult::sessionFailed);
  terminal.refuseSessions(false);
  const platform::Thread user("user", [this] {
    // Unplugs the terminal while the opening is still repeating its question. That attempt ends as
    // a failed session, and the next one finds no terminal at all.
    platform::sleepFor(2500ms);
    terminal.unplug();
  });
  EXPECT_EQ(admin->open(), OpenResult::sessionFailed);
  EXPECT_EQ(admin->open(), OpenResult::noTerminal);
}

TEST_F(Administration, AStreamErrorOrClosingReleasesAWaitingCommand) {
  terminal.setSilent(true);
  const platform::Thread fault("fault", [this] {
    platform::sleepFor(1s);
    terminal.failSession(kChannel);
  });
  // Waits for a reply until the session fails after one second, and must then return instead of
  // running to its time-out.
  EXPECT_FALSE(admin->startRemoteDownload());
  EXPECT_FALSE(admin->isAvailable());
  EXPECT_EQ(admin->getFullSerialNumber(), "NULL");
  EXPECT_EQ(admin->validateEncryptionKey(), kICAdministrationUpdateKeyCompanionNotDetected);
  // The total is still one second, so the commands after the first did not wait on the broken
  // session.
  EXPECT_EQ(elapsed(), 1s);
}

TEST_F(Administration, RecoversFromGarbageWithoutLoggingIt) {
  terminal.send(hex("FFFFFFFF0001 ABABABAB"), kChannel);
  // Lets the first bytes be dealt with alone, so that the next ones are read as a new message and
  // not as their continuation.
  settle();
  terminal.send(hex("05000000 0001 00010000 FF"), kChannel);
  terminalSends(Node::message(0x60019999));
  // A reply that no command is waiting for. It must be dropped and not kept for the isIdle call
  // that follows.
  terminalSends(Node::message(0x61010002, {Node::number(0x40002070, 2)}));
  EXPECT_TRUE(admin->isIdle());
  const std::string log = listener->log.get();
  // The logged line ends after the first six bytes, so the four that followed them are not shown.
  EXPECT_THAT(log, HasSubstr("\n0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, \n"));
  EXPECT_THAT(log, HasSubstr("Received an invalid message"));
  EXPECT_THAT(log, HasSubstr("Cannot respond to selector  [TAG: 60019999]"));
  EXPECT_THAT(log, HasSubstr(" _processGetSpmStateResult: has been discarded"));
}

TEST_F(Administration, NeitherALateReplyNorAnOldTimerEndsAnotherCommand) {
  EXPECT_TRUE(admin->isIdle());
  // Places the second command four seconds after the first, so a timer left over from the first
  // could run out while the second waits.
  runFor(4s);
  terminal.ignoreNext(kChannel, 1);
  const platform::Thread slowTerminal("terminal", [this] {
    platform::sleepFor(500ms);
    // A reply to a different command. It must not end the waiting isIdle, but is still handled and
    // logged by its own callback.
    terminal.sendMessage(kChannel, Node::message(0x6102000c, {Node::number(0x400022b0, 0)}));
    platform::sleepFor(2500ms);
    terminal.sendMessage(kChannel, Node::message(0x61010002, {Node::number(0x40002070, 1)}));
  });
  EXPECT_TRUE(admin->isIdle());
  // The sum is 4 s of waiting, 0.5 s to the stray reply and 2.5 s to the right one. A smaller
  // figure would mean that something else had ended the command.
  EXPECT_EQ(elapsed(), 7s);
  EXPECT_THAT(listener->log.get(), HasSubstr("-[ICAdministration _eraseEncryptionKeyCallback:] Erase Key: OK"));
}

TEST_F(Administration, StatusCommandsSucceedOnlyOnAnExplicitZero) {
  const auto with = [](Tag request, Tag field, int value) {
    return Node::message(request, {Node::number(field, value)});
  };
  // Each row holds a command, the exact request it must send and the tag of the status in its
  // reply. Some values change on the way: key 0x131 is sent as its low byte 0x31, the address gets
  // a closing zero byte, and the two time-outs go out in the opposite order to the arguments, 300
  // before 30.
  const struct {
    std::function<bool()> run;
    Node request;
    Tag status;
  } commands[]{
      {[&] { return admin->enableKeypad(true); }, with(0x6001000f, 0x400021e0, 1), 0x400021f0},
      {[&] { return admin->enableiPhoneCharging(false); }, with(0x60010011, 0x40002210, 0), 0x40002220},
      {[&] { return admin->simulateKey(0x131); }, with(0x60010013, 0x40002240, 0x31), 0x40002241},
      {[&] { return admin->setServerConnectionState(true); }, with(0x60010017, 0x40002280, 1), 0x40002281},
      {[&] { return admin->sendMessage(asBytes("hi")); }, Node::text(0x60010005, "hi"), 0x40002500},
      {[&] { return admin->startRemoteDownload(); }, Node::message(0x60010004), 0x40002090},
      {[&] { return admin->eraseEncryptionKey() == KeyResult{0}; }, Node::message(0x6002000c), 0x400022b0},
      {[&] { return admin->updateKeyWithServerIP("1.2", 443); },
       Node::message(0x60010016, {Node::bytes(0x40002291, hex("312E3200")), Node::number(0x40002292, 443, 4)}),
       0x40002290},
      {[&] { return admin->setBacklightTimeout(30, 300); },
       Node::message(0x60010008, {Node::number(0x40002010, 300, 2), Node::number(0x40002011, 30, 2)}), 0x40002040},
  };
  for (const auto& [run, request, status] : commands) {
    answer(request.tag, {Node::number(status, 0)});
    EXPECT_TRUE(run());
    EXPECT_THAT(sent(), ElementsAre(request));
    // In turn: a status other than zero, a zero under another tag, the right tag without a value,
    // the right tag with a node inside it, and no field at all. None of these may pass for a zero.
    const std::vector<Node> failures[]{{Node::number(status, 1)},
                                       {Node::number(1, 0)},
                                       {Node{status}},
                                       {Node::message(status, {Node::number(1, 0)})},
                                       {}};
    for (const auto& fields : failures) {
      answer(request.tag, fields);
      EXPECT_FALSE(run()) << std::hex << request.tag;
    }
    // Throws away the requests of the failing runs, so that the next row finds just its own.
    sent();
  }
}

TEST_F(Administration, ReadsDateIdentityAndCachedPowerSettings) {
  EXPECT_EQ(admin->getDate(), std::nullopt);
  EXPECT_TRUE(admin->setDate());
  std::string digits;
  // The list is held in a variable for the whole loop, because the loop walks fields that live
  // inside it. Looping over sent().back().fields directly would leave them dangling.
  for (const auto messages = sent(); const Node& field : messages.back().fields) digits += toText(field.value);
  EXPECT_EQ(digits, "150359150326");
  EXPECT_EQ(admin->getDate(), platform::wallTime());

  // The four bytes are read as a signed number, so 0x80000001 becomes -0x7FFFFFFF. The field
  // between the two is left out and gives -1, and the text of 25 characters is cut to 20.
  answer(0x60010003, {Node::number(0x40002080, 0x80000001, 4), Node::text(0x40002082, std::string(25, 'v'))});
  EXPECT_EQ(admin->getInformation(), (ICSpmInformation{-0x7FFFFFFF, -1, std::string(20, 'v')}));
  answer(0x60010010, {Node::number(0x40002200, 0), Node::number(0x40002201, 1)});
  EXPECT_TRUE(admin->isKeypadEnabled());

  sent();
  terminal.ignoreNext(kChannel, 1);
  EXPECT_EQ(admin->backlightTimeout(), -1);
  EXPECT_EQ(admin->suspendTimeout(), -1);
  // The two getters together send a single message, so after the missing reply one of them gives
  // -1 without asking.
  EXPECT_EQ(sent().size(), 1U);
  // The level itself is not used; the call is made for the two power settings, which are known
  // afterwards.
  admin->batteryLevel();
  EXPECT_EQ(admin->backlightTimeout(), 20);
  EXPECT_EQ(admin->suspendTimeout(), 600);
}

TEST_F(Administration, ManagesServerComponentsAndKeys) {
  // Ten characters are too many, while the nine of "SHOP-0042" were accepted earlier. Nothing is
  // sent, as the single message checked below shows.
  EXPECT_EQ(admin->setTmsInformation({.TmsIdentifier = "0123456789"}), TmsResult::parameterTooLong);
  // A name in place of a numeric address goes out under its own tag, filled with zeros to 257
  // bytes. The port is above 65535 and the profile is absent, so neither is in the message.
  admin->setTmsInformation({.TmsIP = "tms.example", .TmsPort = "70000", .TmsCurrentSSLProfile = std::nullopt});
  Bytes hostName = toBytes("tms.example");
  hostName.resize(257);
  EXPECT_THAT(sent(), ElementsAre(Node::message(0x60010030, {Node::bytes(0x40003124, hostName)})));
  // Profile names come in blocks of 11 bytes, filled with zeros. The last three bytes do not make
  // a whole block and are ignored.
  answer(0x60010031, {Node::bytes(0x40003123, hex("5000000000000000000000 5100000000000000000000 525252"))});
  EXPECT_THAT(admin->getTmsInformation().TmsArraySSLProfile, ElementsAre("P", "Q"));

  // In the first line the last four digits before the dot are the version: 8137000203 splits into
  // 813700 and 2.03. Names without such digits get 0.00. The ending selects the type, with 0 also
  // standing in when there is none. The line with three parts and the one for LOST do not appear
  // in the result.
  const Node list = Node::text(0x40002260, "8137000203.AGN;ABCD\nEMVDC.PGN;1234\n12;F\na;b;c\nLOST.LGN;0\n");
  answer(0x60010015, {list, Node::number(0x40002261, 0)});
  using Component = ICSoftwareComponent;
  EXPECT_EQ(admin->getSoftwareComponents(), (std::vector<Component>{{"813700", "2.03", Component::Type{0}, "ABCD"},
                                                                    {"EMVDC", "0.00", Component::Type{3}, "1234"},
                                                                    {"12", "0.00", Component::Type{0}, "F"}}));
  EXPECT_EQ(admin->getSpmciVersion(), "0203");
  // The same list without the status field counts as a failure, so no components are returned.
  answer(0x60010015, {list});
  EXPECT_TRUE(admin->getSoftwareComponents().empty());

  // A text "0" is the byte 0x30 and not the number zero, so it does not pass as success.
  answer(0x6002000b, {Node::text(0x400022a0, "0")});
  EXPECT_EQ(admin->validateEncryptionKey(), KeyResult{15});
  answer(0x60010016, {Node::number(0x40002290, 17)});
  // This resolver finds no address for any name. The result for localhost still differs from that
  // for keys.invalid, so localhost does not depend on it.
  platform::setResolver([](const std::string&) { return std::vector<platform::IpAddress>{}; });
  EXPECT_EQ(admin->updateEncryptionKeyWithServerByHostName("localhost", 1), KeyResult{10});
  EXPECT_EQ(admin->updateEncryptionKeyWithServerByHostName("keys.invalid", 1), KeyResult{2});
}

TEST_F(Administration, ServesTheTerminalsRequests) {
  // Lets the terminal ask, and checks what holds for each of these requests: exactly one answer,
  // under the request's tag plus 0x01000000. The fields are left to the caller.
  const auto answerTo = [this](const Node& request) {
    terminalSends(request);
    const std::vector<Node> answers = sent();
    EXPECT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers.at(0).tag, request.tag + 0x01000000);
    return answers.at(0);
  };
  Node wakeUp = Node::message(0x60020000);
  // The tag counts up with each part, so the order matters: hour, minute, second, day, month,
  // year. They give 1 February 2027, 7:30.
  for (Tag tag = 0x400020a0; const char* part : {"07", "30", "00", "01", "02", "27"}) {
    wakeUp.fields.push_back(Node::text(tag++, part));
  }
  EXPECT_EQ(answerTo(wakeUp).valueOf(0x40002100), Bytes{0});
  EXPECT_EQ(listener->wakeUp, platform::toWallTime({2027, 2, 1, 7, 30}));

  for (const auto& [battery, expected] :
       {std::pair{platform::Battery{platform::BatteryState::charging, 57}, "00010139"},
        {platform::Battery{}, "0101019C"}}) {
    platform::setBattery(battery);
    Bytes values;
    // Joins the values of the fields so that one text covers them; the level of 57 is the final
    // byte 0x39.
    for (const Node& field : answerTo(Node::message(0x6001000c)).fields) append(values, field.value);
    EXPECT_EQ(values, hex(expected));
  }

  platform::setReachability(platform::ReachabilityFlags{.reachable = true});
  // Just this interface is given an address, and it comes back in the second group. Fields without
  // a value are sent empty instead of being left out.
  platform::setLinkAddress("en0", hex("020000000001"));
  EXPECT_THAT(
      answerTo(Node::message(0x60020003)).fields,
      ElementsAre(Node::message(0x40002170, {Node::number(0x40002270, 1), Node{0x40002271}, Node{0x40002272}}),
                  Node::message(0x40002171, {Node::number(0x40002270, 0), Node{0x40002271, hex("020000000001")}})));

  EXPECT_THAT(answerTo(Node::message(0x6002000f, {Node::text(0x40003000, "localhost")})).fields,
              ElementsAre(Node::text(0x40003010, "127.0.0.1")));
  EXPECT_THAT(answerTo(Node::message(0x6002000e)).fields,
              ElementsAre(Node::number(0x40002f10, 3), Node::text(0x40002f11, "2.10")));
  EXPECT_EQ(answerTo(Node::text(0x60010005, "hello")).valueOf(0x40002500), Bytes{0});
  EXPECT_THAT(listener->events, ElementsAre("hello"));

  const auto file = sandbox.root() / "update";
  // The file does not exist yet. The attempt must send nothing, as the single message at the end
  // confirms.
  EXPECT_FALSE(admin->sendFile(file));
  ASSERT_TRUE(platform::writeFile(file, asBytes("data")));
  EXPECT_TRUE(admin->sendFile(file));
  EXPECT_THAT(sent(), ElementsAre(Node::message(0, {Node::text(0, "data")})));
}

TEST_F(Administration, AnswersOnTheSecondaryStreamWhenThereIsOne) {
  // The administration gets one end of each pair, and the test plays the terminal on the other.
  const auto [primary, primaryPeer] = platform::MemoryChannel::makePair();
  const auto [secondary, secondaryPeer] = platform::MemoryChannel::makePair();
  const platform::StreamPair first = platform::makeStreams(primary);
  const platform::StreamPair second = platform::makeStreams(secondary);
  const auto manual =
      ICAdministration::initWithPrfaryInputStream(first.input, first.output, second.input, second.output);
  EXPECT_EQ(manual->protocolName(), "StreamsWereSetManually");
  secondaryPeer->write(sim::encodeIkorFrame(Node::text(0x60010005, "hello")));
  manual->suspend();
  settle();
  // The terminal's request came in on the second stream, so its answer belongs there, while the
  // command from suspend goes out on the first. Reading up to 100 bytes would also reveal anything
  // sent there in addition.
  EXPECT_EQ(secondaryPeer->read(100), sim::encodeIkorFrame(Node::message(0x61010005, {Node::number(0x40002500, 0)})));
  EXPECT_EQ(primaryPeer->read(100), sim::encodeIkorFrame(Node::message(0x60010007)));
}

// Covers payments whose outcome may come in two parts: a reply to the request, then a separate
// message with the result. The tests vary the order and timing of the two; each payment must be
// reported once, and a late result must not be taken for that of the next payment.
class StandAlonePayment : public Administration {
 protected:
  /// Starts a payment that the terminal answers with these messages, in one write.
  void pay(const std::vector<Node>& messages) {
    terminal.onMessage(kChannel, 0x60010000, [messages](const Node&) { return messages; });
    admin->doTransaction({.posNumber = 7, .amount = {'0', '0', '0', '0', '1', '2', '5', '0'}, .reservedByte26 = 'x'});
    settle();
  }

  // Status "9" in the reply leaves the payment waiting for a separate result; the other statuses
  // used in these tests end it at once.
  const Node inProgress = Node::message(0x61010000, {Node::text(0x40002021, "9")});
  const Node approved =
      Node::message(0x6002000d, {Node::text(0x40002021, "0"), Node::text(0x40002026, "4242424242424242"),
                                 Node::text(0x4000202a, "4242424242424242=2812")});
};

TEST_F(StandAlonePayment, AResultRightBehindInProgressIsReportedOnce) {
  pay({inProgress, approved});
  // Runs well past the time-out, to show that no timer is left that would report the payment a
  // second time.
  runFor(3min);
  EXPECT_THAT(listener->answers, ElementsAre(true));
  EXPECT_EQ(listener->result.operationStatus, '0');
  EXPECT_STREQ(listener->result.pan.data(), "4242424242424242");

  const std::vector<Node> messages = sent();
  ASSERT_EQ(messages.size(), 2U);
  EXPECT_EQ(toText(messages[0].valueOf(0x40002001)), "00001250");
  EXPECT_EQ(toText(messages[0].valueOf(0x40002007)), "0");
  EXPECT_EQ(messages[0].fields.back(), Node{0x40002009});
  // The result arrives as a request of the terminal, so it must be confirmed with a zero status.
  EXPECT_EQ(messages[1], Node::message(0x6102000d, {Node::number(0x400020a0, 0)}));
  // The card number must not be logged as text, nor as a dump of bytes, where "42" would read
  // 0x34, 0x32.
  for (const char* digits : {"42424242", "0x34, 0x32"})
    EXPECT_THAT(listener->log.get() + console.text(), Not(HasSubstr(digits)));
}

TEST_F(StandAlonePayment, AResultThatOvertakesItsReplyIsReportedOnce) {
  // The result is processed first. The reply behind it says "in progress" and must not start a new
  // wait, which would end in a second report after the time-out.
  pay({approved, inProgress});
  runFor(3min);
  EXPECT_THAT(listener->answers, ElementsAre(true));
}

TEST_F(StandAlonePayment, AResultAfterATimeOutIsDeliveredAndSparesTheNextPayment) {
  admin->setDoTransactionTimeout(10'900ms);
  pay({inProgress});
  EXPECT_TRUE(runUntil([&] { return !listener->answers.empty(); }));
  // The time-out of 10.9 seconds is cut to whole seconds.
  EXPECT_EQ(elapsed(), 10s);
  EXPECT_EQ(listener->result, ICDoTransactionResult{});

  // The first message is the overdue result of the payment that timed out, and the second is the
  // reply to this one. Both are reported, which gives false, true, true, and the status that
  // remains is the '7' of the new payment.
  pay({approved, Node::message(0x61010000, {Node::text(0x40002021, "7")})});
  runFor(3min);
  EXPECT_THAT(listener->answers, ElementsAre(false, true, true));
  EXPECT_EQ(listener->result.operationStatus, '7');
}

TEST_F(StandAlonePayment, AnOverdueResultSparesAPaymentThatFollowsARefusedOne) {
  pay({inProgress});
  runFor(3min);
  // This payment is refused at once while the first one's result is still outstanding. The refusal
  // must not clear the memory of that result, or the next payment would take it for its own.
  pay({Node::message(0x61010000, {Node::text(0x40002021, "7")})});
  pay({approved, Node::message(0x61010000, {Node::text(0x40002021, "1")})});
  runFor(3min);
  EXPECT_THAT(listener->answers, ElementsAre(false, true, true, true));
  EXPECT_EQ(listener->result.operationStatus, '1');
}

TEST_F(StandAlonePayment, OneThatWasReportedAsFailedNeverReachesALaterConnection) {
  // The terminal accepts no bytes, so the suspend command and the payment stay unsent until the
  // channel is closed.
  terminal.limitWrites(0);
  admin->suspend();
  pay({inProgress, approved});
  admin->close();
  terminal.limitWrites(Terminal::kUnlimited);
  // What was queued before must be gone. Had the payment still been sent, the terminal would have
  // approved it and a true would follow the false that was already reported.
  EXPECT_EQ(admin->open(), OpenResult::ready);
  runFor(3min);
  EXPECT_THAT(listener->answers, ElementsAre(false));
  EXPECT_THAT(sent(), ElementsAre(Node::message(0x60010002)));
}

}  // namespace
}  // namespace tessaro::ikor
