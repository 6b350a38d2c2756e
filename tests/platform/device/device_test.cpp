/*
 * These tests pin down three device services: notification delivery, the application's state
 * changes, and storage under the documents folder. The notification and state tests record what
 * observers receive and compare the order. The storage tests write through one call and read back
 * through another, so both sides must agree on the folder in force at that moment. That folder is
 * shared state, which one test switches and then restores halfway through.
 */
#include "tessaro/platform/device/device.h"

#include "sim/kit/fixture.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/device/user_defaults.h"

namespace tessaro::platform {
namespace {

using DeviceTest = sim::SimulatedTest;
using testing::ElementsAre;

TEST_F(DeviceTest, ObserversMayComeAndGoDuringADelivery) {
  NotificationCenter center;
  std::string trace;
  Subscription first, second, late;
  // Posting '1' runs this handler, which cancels both subscriptions, so "second" is not written.
  // The observer added here misses the delivery in progress and sees '2' alone, which gives
  // "1late".
  first = center.observe("n", [&](const Notification& notice) {
    second.cancel();
    first.cancel();
    late = center.observe("n", [&](const Notification&) { trace += "late"; });
    trace += std::any_cast<char>(notice.object);
  });
  second = center.observe("n", [&](const Notification&) { trace += "second"; });

  // This post carries no object, so a handler wrongly run for it would fail in the any_cast
  // instead of passing unnoticed.
  center.post("other");
  center.post("n", '1');
  center.post("n", '2');
  EXPECT_EQ(trace, "1late");
}

TEST_F(DeviceTest, TheApplicationPassesThroughInactive) {
  std::vector<std::string> names;
  std::vector<Subscription> subscriptions;
  for (const auto name : {kApplicationWillResignActive, kApplicationDidEnterBackground, kApplicationWillEnterForeground,
                          kApplicationDidBecomeActive}) {
    subscriptions.push_back(
        NotificationCenter::defaultCenter().observe(name, [&](const auto& notice) { names.push_back(notice.name); }));
  }
  setApplicationState(ApplicationState::background);
  // Repeating the current state must announce nothing, otherwise the first two names would appear
  // twice in the list.
  setApplicationState(ApplicationState::background);
  setApplicationState(ApplicationState::active);
  EXPECT_THAT(names, ElementsAre(kApplicationWillResignActive, kApplicationDidEnterBackground,
                                 kApplicationWillEnterForeground, kApplicationDidBecomeActive));
}

TEST_F(DeviceTest, UserDefaultsLiveInTheDocumentsFolder) {
  const auto documents = documentsFolder();
  ASSERT_TRUE(UserDefaults::set("kept", "yes"));
  ASSERT_TRUE(UserDefaults::set("removed", 1));
  // Storing null removes the key, so the later lookup gives null and not 1.
  ASSERT_TRUE(UserDefaults::set("removed", nullptr));

  setDocumentsFolder(sandbox.root() / "elsewhere");
  EXPECT_TRUE(UserDefaults::get("kept").isNull());
  setDocumentsFolder(documents);
  EXPECT_EQ(UserDefaults::get("kept"), Value("yes"));
  EXPECT_TRUE(UserDefaults::get("removed").isNull());
}

TEST_F(DeviceTest, FilesAreReplacedWholeAndFailuresSayWhy) {
  const auto file = documentsFolder() / "file";
  // The long first content matters: a write that did not drop the old bytes would leave x's behind
  // the "a".
  ASSERT_TRUE(writeFile(file, Bytes(100000, 'x')));
  ASSERT_TRUE(writeFile(file, asBytes("a")));
  ASSERT_TRUE(appendToFile(file, asBytes("b")));
  EXPECT_EQ(readFile(file), toBytes("ab"));

  EXPECT_EQ(readFile(documentsFolder() / "absent").error().code, ENOENT);
  // The path treats a regular file as a folder, hence ENOTDIR and not ENOENT.
  EXPECT_EQ(writeFile(file / "below", {}).error().code, ENOTDIR);
  EXPECT_FALSE(readFile(documentsFolder()));
  for (const char* name : {"", "..", "../x", "/x"}) EXPECT_FALSE(isPlainFileName(name)) << name;
  EXPECT_TRUE(isPlainFileName("..x"));
}

}  // namespace
}  // namespace tessaro::platform
