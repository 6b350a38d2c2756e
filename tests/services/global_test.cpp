/*
 * Checks amount and date formatting, JSON in both directions, and logging to the console or to a
 * file. The tests use a simulated clock and a captured console, so file names and log lines can be
 * compared exactly. Formatting and JSON go through static calls, while logging depends on two
 * flags of the fixture's own Global object: logMode lets a line out at all, and filelog sends it
 * to a file in the logs folder.
 */
#include "tessaro/services/global.h"

#include "sim/kit/fixture.h"
#include "tessaro/core/text.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/services/log_files.h"

namespace tessaro {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class GlobalTest : public sim::SimulatedTest {
 protected:
  // The name holds the simulated time of the first logged line, so a test that expects it must log
  // before it advances the clock.
  static constexpr std::string_view kFirstFile = "2026-03-15 15:03:59 +0000.txt";

  void logToFile() {
    global.logMode = true;
    global.filelog = true;
  }

  Global global;
};

TEST_F(GlobalTest, FormatsAmounts) {
  // Plain digits count as cents, so "7" gives 0.07, while text that already has a point keeps its
  // form, as "1.5" does. The number 1234 gives 0.00 because it is not text.
  const std::pair<Value, std::string> cases[] = {
      {"", "0.00"},        {"7", "0.07"},      {"50", "0.50"}, {"100", "1.00"},   {"1234", "12.34"},
      {"$12.34", "12.34"}, {"$1234", "12.34"}, {"1.5", "1.5"}, {nullptr, "0.00"}, {1234, "0.00"},
  };
  for (const auto& [amount, text] : cases) EXPECT_EQ(Global::formatAmount(amount), text) << amount.description();
}

TEST_F(GlobalTest, WritesDatesInLocalTime) {
  platform::setLocalTimeZone(-120min);
  EXPECT_EQ(Global::getDateStr(platform::wallTime()), "2026-03-15 13:03:59");
}

TEST_F(GlobalTest, WritesJsonWithoutAnyBlankAndKeepsItOffTheConsole) {
  const Value value = Value::Map{{"Name", "JOHN SMITH"}, {"Note", "a\r\n\"b\""}, {"list", Value::List{1, nullptr}}};
  // With -j, jq prints the raw strings with nothing between them. The blank in JOHN SMITH is lost,
  // but the line break in Note survives because JSON writes it as an escape.
  EXPECT_EQ(sim::runCommand("jq -j '.Name, .Note, .list[0]'", Global::genJSONFrom(value).value()).output,
            "JOHNSMITHa\r\n\"b\"1");
  EXPECT_EQ(Global::genJSONFrom(value)->find_first_of(" \r\n"), std::string::npos);
  EXPECT_THAT(console.lines(), IsEmpty());

  EXPECT_EQ(Global::genJSONFrom(Value::List{"a b"}), R"(["ab"])");
  EXPECT_EQ(Global::genJSONFrom("text"), std::nullopt);
  EXPECT_EQ(Global::genJSONFrom(Value::Map{{"deep", Value::List{Bytes{1}}}}), std::nullopt);
}

TEST_F(GlobalTest, ReadsJsonOrSaysWhyNot) {
  EXPECT_EQ(Global::dictionaryWithJsonString(R"({"a": true})"), Value(Value::Map{{"a", true}}));
  // A missing text gives null silently; only the malformed text below leaves a line on the
  // console.
  EXPECT_TRUE(Global::dictionaryWithJsonString(std::nullopt).isNull());
  EXPECT_THAT(console.lines(), IsEmpty());
  EXPECT_TRUE(Global::dictionaryWithJsonString("{\"a\":").isNull());
  EXPECT_THAT(console.lines(), ElementsAre(StartsWith("jsonfailure：")));
}

TEST_F(GlobalTest, LogsOnlyInLogModeAndFormatsOnce) {
  global.LibLog("unseen");
  global.filelog = true;
  global.APPLog("unseen");
  EXPECT_THAT(FileControl::getfileList("logs"), IsEmpty());

  global.filelog = false;
  global.logMode = true;
  // Braces inside an argument must come out as they are, which a second formatting pass would
  // break.
  global.LibLog("version {}", "{} %s");
  global.APPLog("{} items", 3);
  EXPECT_THAT(console.lines(), ElementsAre("LIBRARY:version {} %s", "Application:3 items"));
}

TEST_F(GlobalTest, ALineAfterClearingBeginsANewFile) {
  logToFile();
  global.LibLog("one");
  runFor(5s);
  global.APPLog("two");
  EXPECT_THAT(FileControl::getfileList("logs"), ElementsAre(kFirstFile));
  EXPECT_EQ(FileControl::readFile("logs", kFirstFile), "LIBRARY:one\r\nApplication:two");

  // This file was not made by the logger, and deleteAll() has to remove it too. The next line then
  // opens a file named for the current time, 15:03:59 plus the 5 seconds above.
  ASSERT_TRUE(FileControl::createFile("logs", "earlier run.txt"));
  LogfileController::deleteAll();
  global.LibLog("three");
  EXPECT_THAT(FileControl::getfileList("logs"), ElementsAre("2026-03-15 15:04:04 +0000.txt"));
  EXPECT_EQ(FileControl::readFile("logs", "2026-03-15 15:04:04 +0000.txt"), "LIBRARY:three");
}

TEST_F(GlobalTest, LoggingGoesOnAfterTheFolderIsRemovedFromOutside) {
  logToFile();
  global.LibLog("one");
  std::filesystem::remove_all(FileControl::getDocumentDir() / "logs");
  global.LibLog("two");
  global.LibLog("three");
  EXPECT_EQ(FileControl::readFile("logs", kFirstFile), "LIBRARY:two\r\nLIBRARY:three");
}

TEST_F(GlobalTest, FourThreadsLoseNoLine) {
  constexpr int kLines = 200;
  logToFile();
  std::vector<std::string> expected;
  {
    // The file is read after this block, which counts on the threads being done once the vector is
    // destroyed.
    std::vector<platform::Thread> threads;
    for (int thread = 0; thread < 4; ++thread) {
      for (int line = 0; line < kLines; ++line) expected.push_back(fmt::format("LIBRARY:{}/{}", thread, line));
      threads.emplace_back("logger", [this, thread] {
        for (int line = 0; line < kLines; ++line) global.LibLog("{}/{}", thread, line);
      });
    }
  }
  auto written = split(FileControl::readFile("logs", kFirstFile).value(), "\r\n");
  // Lines of different threads may interleave in any order, so both lists are sorted and only
  // their contents are compared.
  std::ranges::sort(written);
  std::ranges::sort(expected);
  EXPECT_EQ(written, expected);
}

TEST_F(GlobalTest, AFolderThatCannotBeMadeDoesNotStopTheCaller) {
  // An ordinary file takes the folder's path, so the folder cannot be created.
  ASSERT_TRUE(platform::writeFile(platform::documentsFolder() / "logs", asBytes("in the way")));
  logToFile();
  global.LibLog("lost");
  LogfileController::deleteAll();
  EXPECT_THAT(console.lines(), Contains("Directory Created Failed"));

  EXPECT_FALSE(FileControl::appendContent("text", "", "missing.txt"));
  EXPECT_EQ(console.lines().back(), "AppendFiled");
}

}  // namespace
}  // namespace tessaro
