/*
 * Drives whole firmware updates against the simulated reader and checks the exact order of what is
 * posted, where a system message appears in the list as its numeric code. A test puts the reader
 * in the jack, writes a file of patterned bytes, starts the update and drains the list with
 * finish(). Draining empties the list, so a second update in the same test is judged on its own.
 */
#include "tessaro/platform/device/device.h"
#include "tessaro/platform/device/files.h"
#include "uvo_mag_fixture.h"

namespace tessaro::uvomag {
namespace {

using sim::hex;
using testing::ElementsAre;

constexpr std::string_view kEntry = "0123456789abcDEF";

class FirmwareTest : public UvoMagTest {
 protected:
  /// Makes it the firmware file.
  Bytes useFile(std::size_t size) {
    const Bytes contents = variedBytes(size);
    EXPECT_TRUE(platform::writeFile(file, contents));
    mag->setFirmwareFile(file);
    return contents;
  }

  const std::filesystem::path file = sandbox.root() / "firmware.bin";
};

TEST_F(FirmwareTest, PlainUpdateSurvivesAnIgnoredBlock) {
  connect();
  // 768 bytes make three blocks of 256, numbered from 0. Ignoring block 1 once puts a 40 after the
  // second 21, and the last 21 belongs to block 2.
  const Bytes contents = useFile(768);
  reader.ignoreFirmwareBlock(1);
  ASSERT_EQ(mag->updateFirmware(kEntry), UMRET_SUCCESS);
  EXPECT_EQ(mag->getRunningTask(), UmTask::firmwareUpdate);

  EXPECT_THAT(finish(), ElementsAre("21", "21", "40", "21", "30", uvoMagDidReceiveCmdNotification));
  EXPECT_EQ(lastBytes, hex("06EE"));
  EXPECT_EQ(reader.firmware(), contents);
  // The sixteen mixed-case digits travel as eight bytes. 09 counts them plus the FF, and D4 is the
  // XOR of the bytes before it.
  EXPECT_EQ(reader.commands().at(2), hex("02537009FF 0123456789ABCDEF 03 D4"));
  EXPECT_EQ(messages.at(2), (Error{"uvomag.mobile.reader", 40, "Resending (1 time) block 0x01", {{"block_num", 1}}}));
  EXPECT_EQ(steadyTone(), 2000);
  EXPECT_THAT(console.text(), testing::Not(testing::HasSubstr("0123456789")));
}

TEST_F(FirmwareTest, EncryptedUpdateNeedsNoEntryStringOnceTheBootloaderRuns) {
  attach();
  const Bytes contents = useFile(516);
  ASSERT_EQ(mag->updateFirmware2("", file), UMRET_SUCCESS);
  EXPECT_THAT(finish(), ElementsAre("303"));

  // Three ignored sends use up the first try and both resends, hence two 40s and then 305. The
  // reader stays in its bootloader, so the next update can start with an empty string.
  reader.ignoreFirmwareBlock(1, 3);
  ASSERT_EQ(mag->updateFirmware2(std::string(48, 'A'), file), UMRET_SUCCESS);
  EXPECT_THAT(finish(), ElementsAre("21", "21", "40", "40", "305"));
  EXPECT_EQ(messages.back().info.at("block_num"), Value(1));

  ASSERT_EQ(mag->updateFirmware2("", file), UMRET_SUCCESS);
  EXPECT_THAT(finish(), ElementsAre("21", "21", "30", uvoMagDidReceiveCmdNotification));
  EXPECT_EQ(reader.firmware(), contents);
}

TEST_F(FirmwareTest, ReportsASilentReaderAndARefusedChecksum) {
  attach();
  useFile(258);
  reader.startInBootloader(true);
  reader.setSilent(true);
  ASSERT_EQ(mag->updateFirmware2("", file), UMRET_SUCCESS);
  EXPECT_THAT(finish(), ElementsAre(uvoMagCommandTimeout));
  EXPECT_EQ(reader.commands().size(), 3U);

  reader.setSilent(false);
  reader.setReply(hex("5A9AEE"), hex("0600"));
  ASSERT_EQ(mag->updateFirmware2("", file), UMRET_SUCCESS);
  EXPECT_THAT(finish(), ElementsAre("21", "30", "306"));
}

TEST_F(FirmwareTest, UnpluggingDuringABlockCancelsAndRestoresTheIdleTimer) {
  attach();
  useFile(768);
  ASSERT_EQ(mag->updateFirmware(kEntry), UMRET_SUCCESS);
  // The third block is not announced yet, so the unplugging falls within the second.
  ASSERT_TRUE(runUntil([&] { return notes.size() == 2; }));
  runFor(1s);
  EXPECT_TRUE(platform::isIdleTimerDisabled());

  jack.unplug();
  EXPECT_THAT(finish(), ElementsAre("21", "21", "307", uvoMagDetachmentNotification));
  EXPECT_FALSE(platform::isIdleTimerDisabled());
  EXPECT_EQ(jack.state().playing, 0);
}

TEST_F(FirmwareTest, BadStringsAndFilesAreRefusedBeforeAnythingIsPlayed) {
  attach();
  const int soundsPlayed = jack.count(Call::startOutput);
  // No file is set yet, so this also shows that the string is checked first.
  EXPECT_EQ(mag->updateFirmware("0123456789ABCDEG"), UMRET_UF_INVALID_STR);
  EXPECT_EQ(mag->updateFirmware2(kEntry, file), UMRET_UF_INVALID_STR);
  EXPECT_EQ(mag->updateFirmware(kEntry), UMRET_UF_NO_FILE);
  EXPECT_EQ(mag->updateFirmware2("", sandbox.root()), UMRET_UF_NO_FILE);
  // Empty, not a multiple of 256, and 257 blocks, one more than the largest size accepted below.
  for (const std::size_t size : {0, 300, 257 * 256}) {
    useFile(size);
    EXPECT_EQ(mag->updateFirmware(kEntry), UMRET_UF_INVALID_FILE) << size;
  }
  runFor(1s);
  EXPECT_EQ(jack.count(Call::startOutput), soundsPlayed);

  useFile(256 * 256);
  EXPECT_EQ(mag->updateFirmware(kEntry), UMRET_SUCCESS);
}

}  // namespace
}  // namespace tessaro::uvomag
