/*
 * Runs the engine against a simulated reader on a simulated audio jack and checks that messages
 * survive lost, damaged, repeated and refused frames, unplugging, interruptions and resets. A
 * typical test gets the reader identified, bends its behaviour with setFaults or answerWith, calls
 * the API and lets simulated time pass. Then it compares what the reader received with the lines
 * the application heard. Faults and canned answers outlast the call they were set for, so a test
 * that goes on afterwards has to heal the reader first.
 */
#include "tessaro/navok/transport/transport.h"
#include "tests/navok/engine/fixture.h"
#include "tests/navok/engine/whole_reset.h"

namespace tessaro::navok {
namespace {

using sim::navok_wire::joined;
using sim::navok_wire::tlv;
using ::testing::StartsWith;

using Link = ReaderTest;

// Status by which either side asks for the block named in the frame.
constexpr int kBlockWanted = 6;

/// 30 keys. Each entry has 23 bytes, which puts 00 10 of the eleventh RID at the start of the second block.
Api longKeyList() {
  // An entry is 4 bytes of outer tag and length, 5 for the location, 9 for the RID and 5 for 9F22.
  // Changing one of these lengths moves the block boundary, and the check on 0010 in the test that
  // relies on it then fails.
  Bytes entries;
  for (std::uint8_t location = 0; location < 30; ++location) {
    append(entries, tlv(0xFF8242, joined({tlv(0xDF824A, {location}), tlv(0xDF824B, hex("A000001003")),
                                          tlv(0x9F22, {0x07, location})})));
  }
  return {0x0281, tlv(0xFF8241, entries)};
}

TEST_F(Link, ALongCommandGoesInBlocksAndSurvivesANackForOne) {
  startIdentified();
  bool hasRefused = false;
  reader.setFaults({.misses = [&](const Channel& frame) {
    // The order of the two conditions matters: the exchange runs for block 1 alone, so block 0
    // does not use up the one refusal. The request for block 1 goes back at once, and true means
    // that the reader did not take the frame.
    if (frame.block != 1 || std::exchange(hasRefused, true)) return false;
    reader.sendFrame({.block = 1, .lastBlock = 2, .status = kBlockWanted});
    return true;
  }});
  // 589 bytes are 024D in hex. With 5 bytes of tag and length and 6 of framing the message has
  // 600, so the blocks are 256, 256 and 88; the extra 256 in the list is block 1 sent again.
  const Bytes result(589, 0x3C);
  api.sendOnlineProcessResult(toHexUpper(result));
  runFor(20s);

  std::vector<std::size_t> sizes;
  for (const Channel& frame : reader.frames()) {
    if (frame.lastBlock == 2) sizes.push_back(frame.payload.size());
  }
  EXPECT_THAT(sizes, ElementsAre(256, 256, 256, 88));
  EXPECT_THAT(reader.messages(0x8218), ElementsAre(Api{0x8218, joined({hex("DF3B 82024D"), result})}));
  EXPECT_THAT(app->lines, IsEmpty());
  EXPECT_TRUE(isIdle());
}

TEST_F(Link, ALongAnswerIsDeliveredWholeAlthoughABlockLooksLikeAPowerOffAndComesTwice) {
  startIdentified();
  answerWith({longKeyList()});
  Bytes secondBlock;
  // The list returned is what goes over the wire for one frame, so two copies of block 1 arrive
  // and one of any other. The block is also kept to prove below that it starts with the bytes 00
  // 10.
  reader.setFaults({.distorts = [&](const Channel& frame) {
    if (frame.block == 1) secondBlock = frame.payload;
    return std::vector(frame.block == 1 ? 2 : 1, encode(frame));
  }});
  api.getCAPKList();
  runFor(20s);

  ASSERT_TRUE(startsWith(secondBlock, hex("0010")));
  Lines keys;
  for (int location = 0; location < 30; ++location)
    keys.push_back(fmt::format("{0:02X}/A000001003/07{0:02X}////", location));
  EXPECT_THAT(app->take(), ElementsAre("ReturnCAPKList [" + join(keys, ", ") + "]"));
  heal();
  identify();
}

TEST_F(Link, AMissingBlockIsAskedFor) {
  startIdentified();
  const Bytes apiFrame = encode(longKeyList());
  answerWith({});
  api.getCAPKList();
  runFor(200ms);
  // Block 2 comes too early, is answered with a request for block 1 and comes again afterwards;
  // the engine acknowledges it just the second time.
  for (const int block : {0, 2, 1, 2}) {
    const auto rest = ByteView(apiFrame).subspan(block * 256);
    reader.sendFrame(
        {.payload = toBytes(rest.first(std::min<std::size_t>(256, rest.size()))), .block = block, .lastBlock = 2});
    runFor(1s);
  }
  const auto frames = reader.frames();
  EXPECT_THAT(
      std::vector(frames.end() - 4, frames.end()),
      ElementsAre(Channel{.block = 0, .lastBlock = 2}, Channel{.block = 1, .lastBlock = 2, .status = kBlockWanted},
                  Channel{.block = 1, .lastBlock = 2}, Channel{.block = 2, .lastBlock = 2}));
  EXPECT_THAT(app->lines, ElementsAre(StartsWith("ReturnCAPKList [00/")));
}

TEST_F(Link, EveryFaultEndsInOneReportAndLeavesTheEngineReady) {
  // The cause sets up the fault and then makes the request. Where the reader need not be known,
  // the loop makes the engine forget it, so Init goes out first, and inits says how often.
  struct Fault {
    std::string_view name;
    bool needsKnownReader;
    std::function<void()> cause;
    std::string report;
    std::size_t inits = 0;
  };
  const auto nackEverything = [&](int status) {
    reader.setFaults({.misses = [this, status](const Channel&) {
      reader.sendFrame({.status = status});
      return true;
    }});
  };
  const auto distort = [&](std::function<std::vector<Bytes>(const Channel&)> how) {
    reader.setFaults({.distorts = std::move(how)});
  };
  // The payload is damaged before the frame is encoded around it, so the channel frame itself is
  // sound and the fault shows up one layer further in.
  const auto withBadInnerCrc = [](Channel frame) {
    frame.payload = damaged(frame.payload);
    return std::vector<Bytes>{encode(frame)};
  };
  const std::string noResponse(kNoResponse);
  const std::vector<Fault> faults{
      {"silent reader", false,
       [&] {
         answerWith({});
         api.getDeviceInfo();
       },
       noResponse, 4},
      {"silent reader, presence", false,
       [&] {
         answerWith({});
         api.isDeviceHere();
       },
       "DeviceHere no", 4},
      {"silent reader, tones", false, [&] { engine.isDeviceHere2(); }, "DeviceHere no"},
      {"silent known reader, card check", true,
       [&] {
         answerWith({});
         api.checkCard();
       },
       "ReturnCheckCardResult 0 {}"},
      {"silence after the first of three blocks", true,
       [&] {
         // Just the first sending of block 0 gets through. Whatever the engine does to obtain the
         // rest leads nowhere and must come to an end.
         answerWith({longKeyList()});
         distort([](const Channel& frame) {
           return std::vector(frame.block == 0 && !frame.isResend ? 1 : 0, encode(frame));
         });
         api.getCAPKList();
       },
       noResponse},
      {"a NACK to every send", true,
       [&] {
         nackEverything(1);
         api.getKsn();
       },
       noResponse},
      {"a NACK to every start", true,
       [&] {
         nackEverything(1);
         api.startEmv(0);
       },
       noResponse + " (ERROR N5)"},
      {"a NACK for a block that does not exist", true,
       [&] {
         nackEverything(kBlockWanted);
         api.getKsn();
       },
       noResponse},
      {"a damaged frame, then silence", true,
       [&] {
         distort([this](const Channel& frame) {
           reader.setFaults({.isSilent = true});
           return std::vector<Bytes>{damaged(encode(frame))};
         });
         api.getKsn();
       },
       noResponse},
      {"a bad inner CRC on every answer to Init", false,
       [&] {
         // Init is sent five times here, once more than against silence, and the report adds the
         // reason.
         distort(withBadInnerCrc);
         api.getKsn();
       },
       noResponse + " (Unknown command format)", 5},
      {"a bad inner CRC", true,
       [&] {
         distort(withBadInnerCrc);
         api.getKsn();
       },
       "Error 7 ErrorType_CommError - ApiCmdValidationError_Crc"},
      {"silence after a log record", true,
       [&] {
         // One record does not complete the log, so the timer has to go on running after it.
         answerWith({{0x027A, hex("DF7F01AA")}});
         api.getEmvTransactionLog({});
       },
       noResponse},
  };

  start();
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    // All faults run on one engine. Forgetting the product brings Init back for this case, and
    // healing and identifying at the end of the round give the next fault a working, known reader.
    if (!fault.needsKnownReader) api.resetProductInfo();
    const std::size_t earlierInits = reader.messages(0x50).size();
    fault.cause();
    runFor(15s);
    EXPECT_THAT(app->take(), ElementsAre(fault.report));
    EXPECT_EQ(reader.messages(0x50).size() - earlierInits, fault.inits);
    EXPECT_TRUE(isIdle());
    heal();
    identify();
  }
}

TEST_F(Link, UnpluggingInMidTransactionIsReportedOnceAndForgetsReaderAndAmount) {
  start();
  answerRequests();
  // The confirmation has been given and 10 ms have passed when the plug is pulled. The exact list
  // further down then proves that no timeout follows the unplugging.
  app->reactions["RequestFinalConfirm"] = [&] {
    api.sendFinalConfirmResult(true);
    runFor(10ms);
    reader.unplug();
  };
  startSale();
  runFor(20s);
  EXPECT_THAT(app->take(), ElementsAre("RequestTerminalTime", "RequestFinalConfirm", "DeviceUnplugged"));
  EXPECT_TRUE(isIdle());
  EXPECT_FALSE(api.isDevicePresent());

  api.setDetectDeviceChange(false);
  reader.plug();
  runFor(5s);
  // The amount of the lost sale is gone, so it is requested again; the second Init shows that the
  // reader had to be identified anew.
  api.startEmv(0);
  runFor(5s);
  EXPECT_THAT(app->lines, ElementsAre("RequestSetAmount"));
  EXPECT_EQ(reader.messages(0x50).size(), 2U);
}

TEST_F(Link, AnAcknowledgedResultOutlastsAnInterruption) {
  startIdentified();
  reader.send({0x0226, hex("DF2A0100")});
  ASSERT_TRUE(runUntil([&] { return !reader.messages(0x8227).empty(); }));
  // The reader has been told that its result arrived, but the application has not heard it yet. It
  // still gets it, after the news of the interruption.
  jack.beginInterruption();
  runFor(1s);
  EXPECT_THAT(app->lines, ElementsAre("Interrupted", "ReturnTransactionResult 0 {}"));
  jack.endInterruption();
}

/// What the reader hands over once, its acknowledgement, and how the application hears it.
struct Outcome {
  std::string_view name;
  Api message;
  std::uint16_t acknowledgement;
  Lines heard;
};

class ResetAfterAcknowledgement : public Link, public ::testing::WithParamInterface<std::tuple<Outcome, WholeReset>> {};

std::string nameOfCase(const ::testing::TestParamInfo<ResetAfterAcknowledgement::ParamType>& info) {
  const auto& [outcome, how] = info.param;
  return fmt::format("{}Then{}", outcome.name, nameOf(how));
}

TEST_P(ResetAfterAcknowledgement, DeliversTheOutcomeFirstAndOnce) {
  const auto& [outcome, how] = GetParam();
  startIdentified();
  reader.send(outcome.message);
  // Time stops as soon as the acknowledgement reaches the reader, which is the earliest moment at
  // which a reset could lose what the reader will not hand over again.
  ASSERT_TRUE(runUntil([&] { return !reader.messages(outcome.acknowledgement).empty(); }));
  Lines expected = outcome.heard;
  for (std::string& line : resetWhole(how, reader, api)) expected.push_back(std::move(line));
  runFor(5s);
  EXPECT_EQ(app->take(), expected);
}

// Reversal and batch share one message and one acknowledgement; the tag inside, DF3D or DF3C,
// decides which is heard.
INSTANTIATE_TEST_SUITE_P(
    Link, ResetAfterAcknowledgement,
    ::testing::Combine(
        ::testing::Values(
            Outcome{"TransactionResult", {0x0226, hex("DF2A0100")}, 0x8227, {"ReturnTransactionResult 0 {}"}},
            Outcome{"CardCheck", {0x0102, hex("5A0434373631")}, 0x8103, {"ReturnCheckCardResult 0 {PAN=4761}"}},
            Outcome{
                "Reversal", {0x0248, hex("DF3D02AABB")}, 0x8249, {"ReversalDataDetected", "ReturnReversalData AABB"}},
            Outcome{"Batch", {0x0248, hex("DF3C02CCDD")}, 0x8249, {"BatchDataDetected", "ReturnBatchData CCDD"}}),
        ::testing::ValuesIn(kWholeResets)),
    nameOfCase);

class ResetAtAnyMoment : public Link, public ::testing::WithParamInterface<WholeReset> {};

// At whatever moment of a result the engine is reset, the result is reported at most once, and surely when the
// reader had its acknowledgement before the reset.
TEST_P(ResetAtAnyMoment, NeverLosesAResultTheReaderWasToldOf) {
  startIdentified();
  // 81 moments, 5 ms apart, starting before the acknowledgement can have been sent.
  for (auto wait = 0ms; wait <= 400ms; wait += 5ms) {
    SCOPED_TRACE(fmt::format("reset {} ms after the reader spoke", wait.count()));
    // Without this an acknowledgement from an earlier round would pass for one from this round.
    reader.forgetPastMessages();
    reader.send({0x0226, hex("DF2A0100")});
    runFor(wait);
    const bool wasAcknowledged = !reader.messages(0x8227).empty();
    expectResetToKeepResult(GetParam(), reader, api, *app, "ReturnTransactionResult 0 {}", wasAcknowledged);
    reader.unplug();
    reader.plug();
    startIdentified();
  }
}

INSTANTIATE_TEST_SUITE_P(Link, ResetAtAnyMoment, ::testing::ValuesIn(kWholeResets),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

TEST_F(Link, TheStatusByteIsReported) {
  // The two highest bits concern the battery and the low half gives the outcome: 4F is 40 plus the
  // ordinary 0F, so a battery line comes before the KSN. With 8F the battery line stands alone,
  // and CF adds nothing to the KSN.
  const std::vector<std::pair<std::uint8_t, Lines>> cases{
      {0x0F, {"ReturnKsn {}"}},
      {0x4F, {"BatteryLow 0", "ReturnKsn {}"}},
      {0x8F, {"BatteryLow 1"}},
      {0xCF, {"ReturnKsn {}"}},
      {0x0A, {"Error 7 ErrorType_CommError: Invalid session."}},
      {0x0B, {"Error 16 ErrorType_DeviceBusy"}},
      {0x0C, {"Error 0 ErrorType_InvalidInput: Data value not support"}},
      {0x0D, {"Error 12 ErrorType_CommandNotAvailable: Command not available."}},
      {0x03, {"Error 0 ErrorType_InvalidInput: Unknown Status 01. Please update API."}},
  };
  startIdentified();
  for (const auto& [status, expected] : cases) {
    answerWith({{.id = 0x0239, .status = status}});
    api.getKsn();
    runFor(3s);
    EXPECT_EQ(app->take(), expected) << int{status};
  }
}

TEST_F(Link, AnInitAnswerWithoutProductOrBlockSizeStillIdentifiesTheReader) {
  start();
  answerWith({{0x5001, hex("DF3A0100")}});
  api.isDeviceHere();
  ASSERT_TRUE(hears("DeviceHere yes"));
  heal();
  // 247 bytes, 4 of tag and length and 6 of framing make 257, so a block size of 256 leaves
  // exactly one byte for the second block.
  api.sendOnlineProcessResult(std::string(2 * 247, '1'));
  runFor(3s);
  EXPECT_EQ(reader.frames().at(0).payload.size(), 256U);
  EXPECT_EQ(reader.frames().at(1).payload.size(), 1U);
  EXPECT_EQ(reader.messages(0x50).size(), 1U);
}

TEST_F(Link, TroubleWithTheAudioIsReported) {
  jack.setOtherAudioPlaying(true);
  jack.fail(sim::AudioJack::Call::activate);
  EXPECT_FALSE(api.startAudio());
  settle();
  EXPECT_THAT(app->take(), ::testing::Contains("Error 15 ErrorType_AudioFailToStart_OtherAudioIsPlaying"));
  jack.succeed(sim::AudioJack::Call::activate);
  jack.setOtherAudioPlaying(false);
  startIdentified();

  // The request is waiting when the interruption starts. The interruption alone is reported, and
  // the 15 seconds show that no missing answer follows.
  answerWith({});
  api.getKsn();
  runFor(1s);
  jack.beginInterruption();
  runFor(15s);
  EXPECT_THAT(app->take(), ElementsAre("Interrupted"));
  jack.endInterruption();
  heal();

  jack.setRecordPermission(platform::RecordPermission::denied);
  api.getKsn();
  settle();
  EXPECT_THAT(app->take(), ElementsAre("Error 13 ErrorType_AudioRecordingPermissionDenied"));
}

TEST_F(Link, DetachingSilencesTheApiAndAttachingAgainRevivesAReleasedTransport) {
  startIdentified();
  api.getKsn();
  runFor(50ms);
  api.setDelegate({});
  runFor(15s);
  EXPECT_THAT(app->lines, IsEmpty());

  engine.releaseAudioResource();
  ASSERT_TRUE(sharedTransport()->isReleasedAudioResource());
  api.setDelegate(app);
  startIdentified();
}

class Updater : public OTAController {
 public:
  void receiveOTAResponse(const Value& response) override {
    // A controller may want to call back into the API from here, so the transport's lock must be
    // free; forceStop checks the same.
    EXPECT_FALSE(sharedTransport()->lock().isHeld());
    responses.push_back(response);
  }
  void forceStop() override {
    EXPECT_FALSE(sharedTransport()->lock().isHeld());
    ++stops;
  }

  std::vector<Value> responses;
  int stops = 0;
};

TEST_F(Link, FirmwareUpdateTrafficGoesToItsController) {
  const auto updater = std::make_shared<Updater>();
  api.setOTAController(updater);
  start();
  api.sendOTACommand(Value::Map{{"function", 1}, {"otaData_EmvDevice", hex("DF2F0101")}});
  runFor(2s);
  answerWith({{0x0301, hex("DF300107")}});
  api.sendOTACommand(Value::Map{{"otaData_EmvDevice", hex("DF2F0102")}});
  runFor(2s);
  ASSERT_EQ(updater->responses.size(), 2U);
  EXPECT_EQ(updater->responses[0]["deviceInfoDict"]["firmwareVersion"], "8.20");
  EXPECT_EQ(updater->responses[1],
            Value(Value::Map{{"isTlvCommandFormat", true}, {"otaDict_EmvDevice", Value::Map{{"DF30", "07"}}}}));
  EXPECT_THAT(app->lines, IsEmpty());

  answerWith({});
  // One send and two resends with one second each add up to the three that hears allows. The
  // controller is stopped once, and this time the application is told as well.
  api.sendOTACommand(
      Value::Map{{"otaData_EmvDevice", hex("DF2F0103")}, {"otaData_resendCount", 2}, {"otaData_resendTimeout", 1}});
  ASSERT_TRUE(hears(kNoResponse, 3s));
  EXPECT_EQ(reader.messages(0x8300).size(), 3U);
  EXPECT_EQ(updater->stops, 1);
}

}  // namespace
}  // namespace tessaro::navok
