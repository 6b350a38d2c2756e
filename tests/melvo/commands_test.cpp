/*
 * Drives the command functions against a simulated reader and checks both the bytes that reach it
 * and what the completions report. A call queues its command and completion, exchange() lets
 * simulated time pass, and the completions then append to the shared list heard, whose order the
 * tests compare. Replies carry nothing that names their command, so they are matched by order
 * alone, and many tests end with a labelled command whose status shows that the queue is still in
 * step. Answers set with answerNext must be in place before time runs.
 */
#include "tests/melvo/session_fixture.h"

namespace tessaro::melvo {
namespace {

using namespace MPICommandExecutor;
using mpi::tlv;
using sim::hex;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

using CommandTest = SessionTest;

// Adding i / 251 shifts the sequence a little further in each stretch, so blocks 256 bytes apart
// differ: index 0 holds 0 and index 256 holds 1. A chunk that is repeated, lost or swapped during
// a transfer therefore shows up in the comparison.
Bytes pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i + i / 251);
  return bytes;
}

/// From CLA to Le.
Bytes apdu(const mpi::Command& command) {
  ByteWriter writer;
  // The data follows P2 directly with no length byte, so the expected strings in this file leave
  // that byte out as well.
  writer.u16be(command.code).u8(command.p1).u8(command.p2).bytes(command.data);
  if (command.le) writer.u8(*command.le);
  return writer.take();
}

MPITLVObject commandData(const Bytes& objects) {
  return MPITLVObject::initWIthTag(tag::kCommandData, MPITLVParser::decodeWithBytes(objects));
}

TEST_F(CommandTest, EveryOperationSendsItsCommandAndTakesExactlyOneReply) {
  // The object is 50 01 41, so the cases that send it expect it wrapped as E0 03 50 01 41.
  const auto data = commandData(hex("50 01 41"));
  // Several cases show how arguments are cut to size. Reset type 3 keeps the low byte of 0x108 and
  // the text, while type 2 drops both. Reading 100 bytes at 950 of 1000 asks for 0x32 = 50, with
  // the offset 0x03B6 spread over P1 and P2.
  const std::pair<std::function<void()>, std::string_view> cases[] = {
      {[&] { manager.resetDeviceWithResetType(2, {}); }, "D000 02 00"},
      {[&] { resetDevice(3, 0x108, "AB", {}); }, "D000 03 08 4142"},
      {[&] { resetDevice(2, 8, "AB", {}); }, "D000 02 00"},
      {[&] { manager.applyUpdateWithCompletion({}); }, "D000 01 00"},
      {[&] { manager.getDeviceCapabilitiesWithCompletion({}); }, "D002 00 00"},
      {[&] { manager.keyboardStatus(1, 0xFF, {}); }, "D061 01 FF"},
      {[&] { manager.batteryStatus(true, {}); }, "D062 01 00"},
      {[&] { usbSerialDisconnectWithCompletion({}); }, "D0C0 00 00"},
      {[&] { manager.queryCashDraw(true, {}); }, "D0D0 01 00"},
      {[&] { manager.barcodeScanStatus(true, {}); }, "D0D1 01 00"},
      {[&] { readBinary(1000, 950, 100, {}); }, "00B0 03 B6 32"},
      {[&] { streamBinary(true, {}, 0x010203, 0, 9, {}); },
       "00D7 01 00 E0 13 DFA301 03 010203 DFA302 03 000000 DFA303 01 09"},
      {[&] { manager.displayText("é", {}); }, "D201 00 81 C3A9"},
      {[&] { manager.displayImageNamed("A", {}); }, "D2D2 00 01 41"},
      {[&] { configureImage(2, "A", {}); }, "D2B0 02 00 41"},
      {[&] { getNumericData(true, false, data, {}); }, "D204 01 00 E003500141"},
      {[&] { getSecurePan(true, data, {}); }, "D25A 00 01 E003500141"},
      {[&] { manager.spoolTextWithString("é", {}); }, "D2A3 00 00 C3A9"},
      {[&] { manager.spoolImageWithFileName("A", {}); }, "D2A3 00 01 41"},
      {[&] { manager.spoolPrintWithCompletion({}); }, "D2A3 02 00"},
      {[&] { startTransaction(data, {}); }, "DED1 00 00 E003500141"},
      {[&] { manager.continueTransaction(std::nullopt, {}); }, "DED2 00 00"},
      {[&] { manager.onlinePinWithAmount(0, 978, ";1", "A", {}); },
       "DED6 01 00 E0 17 9F02 06 000000000000 50 01 41 DFAE22 02 3B31 5F2A 02 0978"},
      {[&] { getNextTransactionSequenceCounterWithCompletion({}); }, "DE02 00 00"},
      {[&] { getEmvHashValuesWithCompletion({}); }, "DE01 00 00"},
      {[&] { getContactlessHashValuesWithCompletion({}); }, "DEC2 00 00"},
      {[&] { manager.p2peStatusWithCompletion({}); }, "EEE0 00 00"},
      {[&] { manager.p2peInitialiseWithCompletion({}); }, "EEE1 00 00"},
      {[&] { manager.p2peImportWithCompletion({}); }, "EEE2 00 00"},
      {[&] { p2peGetEncryptedDataWithCompletion({}); }, "EEE3 00 00 5A57"},
      {[&] { p2peVerifyMac(data, {}); }, "EEE4 00 00 E003500141"},
      {[&] { p2peGetKsnForMacWithCompletion({}); }, "EEE5 00 00"},
      {[&] { p2peGetMacConfigurationFile(data, {}); }, "EEE6 00 00 E003500141"},
      {[&] { selectFile(0, "A", note("last")); }, "00A4 00 00 41"},
  };
  manager.setTargetDevice(kRpiNode);
  for (const auto& [operation, expected] : cases) operation();
  exchange();
  const auto commands = reader.commands();
  // The loop below indexes cases by command number, so a surplus command has to stop the test
  // here.
  ASSERT_EQ(commands.size(), std::size(cases));
  for (std::size_t i = 0; i < commands.size(); ++i) {
    EXPECT_EQ(apdu(commands[i]), hex(cases[i].second)) << cases[i].second;
    EXPECT_EQ(commands[i].nad, 2) << cases[i].second;
  }
  // The last case selects a file that the reader does not have, and its status differs from plain
  // success. If an earlier command had taken no reply or two, this completion would have received
  // another one or none.
  EXPECT_THAT(heard, ElementsAre("last 6A82"));
}

TEST_F(CommandTest, DelegateFormsQueueNothing) {
  const auto other = std::make_shared<EventRecorder>();
  // The reader still carries out commands but answers none. A reply would use up the completion
  // queued below, which the last check expects to find.
  reader.setSilent(true);
  // The return value is the whole frame: address, control byte, length 04, four command bytes and
  // the XOR of all of them, 05 ^ EE ^ E0 = 0B.
  EXPECT_EQ(p2peStatus(other), hex("01 00 04 EE E0 00 00 0B"));
  p2peInitialise(other);
  p2peImport(other);
  resetDevice(other, 1);
  selectFile(other, kSelectForUpload, "f");
  streamBinary(other, false, hex("0102"), 0, 2, 1);
  readBinary(other, 2, 0, 2);
  manager.queueSolicitedBlock(note("only"));
  exchange();
  EXPECT_THAT(reader.commands(), SizeIs(7));
  EXPECT_EQ(reader.file("f"), hex("0102"));
  // Passing a delegate to one of these forms also installs it in the manager, in place of the
  // fixture's recorder.
  EXPECT_EQ(manager.delegate(), other);
  EXPECT_TRUE(manager.dequeueSolicitedBlock());
}

TEST_F(CommandTest, AFailedReplyGivesTheFailureValueEvenWithData) {
  // The body holds well-formed values for several of the calls, so a parser that ignored the
  // status 6F00 would produce a result and fail the test.
  const Bytes body = hex("E1 1F DFAE01 01 07 DFAE04 01 01 9A03240925 9F2103213541 DFA209 01 02 DFA20A 01 32");
  for (const auto code : {mpi::kResetDevice, mpi::kGetConfiguration, mpi::kGetDeviceInfo, mpi::kSystemClock,
                          mpi::kOnlinePin, mpi::kP2peStatus, mpi::kDisplayText, mpi::kBatteryStatus}) {
    reader.answerNext(code, {body, 0x6F00});
  }
  manager.getSoftwareInfoWithCompletion(noteOutcome("software"));
  manager.getConfigurationWithCompletion(noteOutcome("configuration"));
  manager.getDeviceCapabilitiesWithCompletion(noteOutcome("capabilities"));
  manager.getSystemClockWithCompletion(noteOutcome("clock"));
  manager.onlinePinWithAmount(1, 826, "", "", noteOutcome("pin"));
  manager.p2peStatusWithCompletion(noteOutcome("p2pe"));
  manager.displayText("A", noteOutcome("display"));
  std::pair<int, int> battery;
  // This completion takes plain numbers and has no failure value. The body's 02 and 0x32 = 50 come
  // through in spite of the status.
  manager.batteryStatus(false, [&](int status, int percentage) { battery = {status, percentage}; });
  exchange();
  EXPECT_THAT(heard, SizeIs(7));
  EXPECT_THAT(heard, Each(EndsWith("failed")));
  EXPECT_EQ(battery, std::pair(2, 50));
}

TEST_F(CommandTest, WhatDoesNotFitFailsAtOnceAndLeavesTheQueueInStep) {
  // Each call breaks a size limit or lacks its value. An amount has 12 decimal digits, so
  // 1'000'000'000'000 is one too many, a currency code has four, and an upload of 1 << 24 bytes
  // needs a fourth byte where the size field has three.
  manager.continueTransaction(commandData(tlv(0x91, Bytes(300))), note("continue"));
  manager.startTransactionWithType(0, 1'000'000'000'000, 826, note("amount"));
  manager.startContactlessTransactionWithType(0, 1, 10'000, note("currency"));
  manager.onlinePinWithAmount(1'000'000'000'000, 826, "", "", noteOutcome("pin"));
  manager.displayText(std::string(251, 'A'), noteOutcome("display"));
  manager.spoolTextWithString(std::string(251, 'A'), [&](int result) { heard.push_back(std::to_string(result)); });
  manager.setSystemClock(std::nullopt, noteOutcome("clock"));
  manager.uploadBinary(Bytes(1 << 24), "big", note("upload"));
  streamBinary(hex("01"), 256, note("stream"));
  // No time has passed yet, so these completions ran inside the calls themselves, and 6700 was
  // produced without the reader.
  EXPECT_THAT(heard, ElementsAre("continue 6700", "amount 6700", "currency 6700", "pin failed", "display failed", "255",
                                 "clock failed", "upload 6700", "stream 6700"));
  heard.clear();
  abortWithCompletion(note("next"));
  exchange();
  // The abort frame is all that was sent, and its completion gets its own reply. A completion left
  // over from a refused call would have taken that reply first.
  EXPECT_EQ(reader.received(), hex("01 00 04 D0 FF 00 00 2A"));
  EXPECT_THAT(heard, ElementsAre("next 9000"));
}

TEST_F(CommandTest, TheClockIsSetAndReadInLocalTime) {
  // Five hours behind UTC turns the simulated 15:03:59 into the 10:03:59 expected below.
  platform::setLocalTimeZone(-300min);
  std::optional<platform::WallTime> readBack;
  manager.setSystemClock(platform::wallTime(), noteOutcome("set"));
  manager.getSystemClockWithCompletion([&](auto time) { readBack = time; });
  exchange();
  EXPECT_THAT(heard, ElementsAre("set ok"));
  EXPECT_EQ(reader.clock(), "260315 100359");
  EXPECT_EQ(readBack, platform::toWallTime({2026, 3, 15, 10, 3, 59}));
}

TEST_F(CommandTest, AnUploadArrivesWholeThroughSmallWrites) {
  // The stream takes at most 64 bytes at a time, so the manager has to keep the rest and continue
  // when there is room again.
  reader.limitWrites(64);
  // More than 65,535 bytes, so the size needs its third byte: 70,000 is 0x011170.
  const Bytes contents = pattern(70'000);
  manager.uploadBinary(contents, "emv.cfg", note("upload"));
  exchange();
  EXPECT_THAT(heard, ElementsAre("upload 9000"));
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 70,000-byte buffers.
  EXPECT_TRUE(reader.file("emv.cfg") == contents);
  EXPECT_EQ(apdu(reader.commands().back()), hex("00D7 00 00 E0 13 DFA301 03 000000 DFA302 03 011170 DFA303 01 64"));

  reader.answerNext(mpi::kSelectFile, {.status = 0x6A84});
  manager.uploadBinary(contents, "other.cfg", note("refused"));
  exchange();
  EXPECT_EQ(heard.back(), "refused 6A84");
  // The one stream command is that of the first upload. A refused selection must stop the second
  // before any contents are sent, since the reader would take them for commands.
  EXPECT_THAT(reader.commands(mpi::kStreamBinary), SizeIs(1));
}

TEST_F(CommandTest, TheLogIsDownloadedInPiecesAndThenReleased) {
  struct Case {
    NodeAddress node;
    std::string file;
    std::size_t size;
    // Expected number of kReadBinary commands. 40,000 bytes in 159 reads means a little over 250
    // bytes a read, and an empty log still costs one.
    std::size_t reads;
  };
  for (const auto& [node, file, size, reads] :
       {Case{1, "mpi.log", 40'000, 159}, Case{2, "rpi.log", 600, 3}, Case{1, "mpi.log", 0, 1}}) {
    // The reader's command list grows over all the cases, so each one counts from where the last
    // ended.
    const std::size_t earlierReads = reader.commands(mpi::kReadBinary).size();
    manager.setTargetDevice(node);
    reader.setFile(file, pattern(size));
    std::optional<Bytes> log;
    manager.downloadSystemLogWithCompletion([&](auto bytes) { log = bytes; });
    exchange();
    EXPECT_TRUE(log == pattern(size)) << size;
    EXPECT_EQ(reader.commands(mpi::kReadBinary).size() - earlierReads, reads);
    EXPECT_EQ(apdu(reader.commands().back()), hex("D0E1 01 00"));
  }
}

TEST_F(CommandTest, AnyFailedOrEmptyStepEndsTheDownloadWithNothing) {
  reader.setFile("mpi.log", pattern(600));
  // In the last case the first kSystemLog answer lets the download run, so the failure meets the
  // closing D0E1 01 00. Even then the bytes already read are not handed over.
  const mpi::Reply failure{.status = 0x6F00};
  const std::pair<std::uint16_t, std::vector<mpi::Reply>> cases[] = {{mpi::kSystemLog, {failure}},
                                                                     {mpi::kSelectFile, {failure}},
                                                                     {mpi::kReadBinary, {failure}},
                                                                     {mpi::kReadBinary, {mpi::Reply{}}},
                                                                     {mpi::kSystemLog, {mpi::Reply{}, failure}}};
  for (const auto& [code, replies] : cases) {
    heard.clear();
    for (const auto& reply : replies) reader.answerNext(code, reply);
    manager.downloadSystemLogWithCompletion(noteOutcome("log"));
    exchange();
    EXPECT_THAT(heard, ElementsAre("log failed"));
    // The failing step must also be the last command sent, which shows that nothing further was
    // tried.
    EXPECT_EQ(reader.commands().back().code, code);
  }
}

TEST_F(CommandTest, ALaterDownloadTakesOverFromAnEarlierOne) {
  reader.setFile("mpi.log", pattern(600));
  std::optional<Bytes> log;
  manager.downloadSystemLogWithCompletion(noteOutcome("first"));
  manager.downloadSystemLogWithCompletion([&](auto bytes) { log = bytes; });
  exchange();
  // The first caller is told of its failure and not left waiting, and the second gets the complete
  // file with no pieces of the first mixed in.
  EXPECT_THAT(heard, ElementsAre("first failed"));
  EXPECT_EQ(log, pattern(600));
}

TEST_F(CommandTest, TheIssuersAnswerReachesTheCardWithItsOwnTags) {
  manager.cardStatus(true, true, false, true, false, note("events"));
  // cardStatus has already called its completion here, before exchange() lets time pass.
  EXPECT_THAT(heard, ElementsAre("events 9000"));
  reader.insertCard();
  manager.startTransactionWithType(0, 1234, 826, note("start"));
  exchange();
  EXPECT_EQ(events->card.answerToReset, "3B6500002063CB");
  ASSERT_EQ(lastReply.tlv().at(0).tagID(), tag::kOnlineAuthorisationRequired);
  EXPECT_EQ(textOfTag(lastReply.tlv(), tag::kAmount), "000000001234");
  EXPECT_EQ(textOfTag(lastReply.tlv(), tag::kCurrencyCode), "0826");

  // Tag 71 is constructed and holds 9F18 and 86, 4 + 6 = 0x0A bytes, so the answer passes through
  // decoding and encoding with a nested level.
  const Bytes answer = hex("8A 02 3030  91 08 0102030405060708  89 06 313233343536  71 0A 9F18 01 01 86 04 84240000");
  manager.continueTransaction(commandData(answer), note("continue"));
  exchange();
  EXPECT_THAT(heard, ElementsAre("events 9000", "card", "start 9000", "continue 9000"));
  // The objects must arrive byte for byte and in the same order, inside E0.
  EXPECT_EQ(reader.commands().back().data, tlv(0xE0, answer));
  EXPECT_EQ(lastReply.tlv().at(0).tagID(), tag::kTransactionApproved);
}

TEST_F(CommandTest, AContactlessStartWaitsForATapAnotherCardOrAnAbort) {
  // The test does not turn card events on, so inserting a card adds no "card" entry to heard.
  const std::pair<std::function<void()>, std::string_view> endings[] = {
      {[&] { reader.tapCard(); }, "start 9000"},
      {[&] { reader.swipeCard(); }, "start 9F44"},
      {[&] { abortWithCompletion({}); }, "start 9F41"},
      {[&] { reader.insertCard(); }, "start 9F43"},
  };
  for (const auto& [ending, expected] : endings) {
    heard.clear();
    manager.startContactlessTransactionWithType(0x20, 0, 978, note("start"));
    // Queued behind the open start, this can complete only after it, which shows that a waiting
    // transaction holds up later replies but does not lose them.
    manager.displayText("Tap", noteOutcome("display"));
    // No timeout may end the wait, however long the cardholder takes.
    runFor(1h);
    EXPECT_THAT(heard, IsEmpty());
    ending();
    exchange();
    EXPECT_THAT(heard, ElementsAre(expected, "display ok"));
  }
  // Only the first round is compared, because every round adds an hour to the simulated clock. An
  // amount of 0 still fills six bytes.
  EXPECT_EQ(reader.commands().front().data,
            hex("E0 1C 9C 01 20 9F02 06 000000000000 5F2A 02 0978 9A 03 260315 9F21 03 150359"));
}

TEST_F(CommandTest, SecretsComeOutInHexadecimalAndStayOutOfTheLog) {
  manager.cardStatus(true, false, true, true, false, {});
  exchange();
  reader.swipeCard({.sredData = toBytes("Secret!"), .sredKsn = toBytes("FFFF0001")});
  // These bytes are all printable ASCII, so a conversion that prefers text would show up as a
  // difference in pinData.
  reader.answerNext(mpi::kOnlinePin, {tlv(0xE1, tlv(0xDFAE04, hex("41 5A 21 7E 30 6B 2B 51")))});
  std::optional<OnlinePinResponse> pin;
  manager.onlinePinWithAmount(1234, 826, sim::MelvoCard{}.maskedTrack2(), "CREDIT", [&](auto result) { pin = result; });
  exchange();

  EXPECT_EQ(events->card.description(),
            "CardData [status=CardStatus [isInserted=0, isEMV=0, isMSR=1, isTrack1=0, isTrack2=1, isTrack3=0], "
            "ATR=(null), sred=53656372657421, KSN=FFFF0001, "
            "track2=Track2Data [PAN=476173******0119, exp=2812, serviceCode=ServiceCode [201]]]");
  EXPECT_EQ(pin.value().pinData, "415A217E306B2B51");
  // Log lines may give byte counts and fixed text only. Any line that quotes contents fails the
  // pattern.
  EXPECT_THAT(console.lines(),
              Each(MatchesRegex("Read log : [0-9]{1,3} bytes|writeStreamData - Clearing out writeStack")));
}

}  // namespace
}  // namespace tessaro::melvo
