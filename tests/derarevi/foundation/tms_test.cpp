/*
 * Runs the terminal-management client against a simulated server and checks both the XML it sends
 * and what it leaves in the encrypted store. Status and configuration updates go through
 * TmsManager with freshly built Properties and state objects, so what one update saves is what the
 * next one reads. Clock and network are simulated, which lets the tests compare times exactly and
 * script faults. Later tests send key files, logs, SMS and email through the same server, and the
 * fixture's destructor rechecks the requests of whichever test has run.
 */
#include "fixture.h"
#include "sim/derarevi/terminal_management.h"
#include "tessaro/derarevi/model/endpoints.h"
#include "tessaro/derarevi/tms/tms_manager.h"
#include "tessaro/platform/device/files.h"

namespace tessaro::derarevi {
namespace {

using sim::TmsProperty;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Distinctive enough that a search of the log or of the raw database file can't match it by
// chance.
constexpr std::string_view kKey = "Secret-Key-42";

// Byte i is i * 7 + i / 251 + seed, cut to eight bits. Without i / 251 the data would repeat after
// 256 bytes; with seed 1, byte 0 is 1 but byte 256 is 2, so blocks put together in the wrong order
// are noticed. Different seeds keep files apart.
Bytes pattern(std::size_t size, int seed) {
  Bytes bytes(size);
  std::uint8_t* data = bytes.data();
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251 + seed);
  return bytes;
}

class Tms : public OpenStoreTest {
 protected:
  // Test mode has to be saved before the first update, because the live address can't be used. The
  // apostrophe in the device name makes the status request depend on correct escaping.
  Tms() {
    platform::setDeviceInfo({.name = "Ann's till", .model = "Counter", .systemVersion = "6.1"});
    setEndpoints({.liveTms = "not a URL", .testTms = tms.url()});
    change([](Properties& properties) {
      properties.setLiveMode(false);
      EXPECT_TRUE(properties.setTestDeraReviTerminalId("12345678") && properties.setTestTransactionKey(kKey) &&
                  properties.setPinpadName("Melvo 123"));
    });
  }

  /// Whatever a test has sent must be well-formed, and must not be in the log.
  ~Tms() override {
    // xmllint parses independently of the client, so an escaping mistake fails here even in a test
    // that looked at something else.
    for (const auto& request : tms.received()) EXPECT_EQ(sim::runCommand("xmllint --noout -", request.xml).status, 0);
    EXPECT_THAT(console.text(), Not(HasSubstr(kKey)));
  }

  // Saves through a new Properties object, so the change reaches the tested code by way of the
  // store and not through a shared object.
  static void change(const std::function<void(Properties&)>& edit) {
    Properties properties;
    edit(properties);
    ASSERT_OK(properties.saveInternalProperties(true));
  }

  // The state object is dropped after the call; to see the outcome, a test reads it back from the
  // store with a new one.
  Result<ServerTime> updateStatus() {
    TmsUpdateProperty state;
    return manager.performStatusUpdate(Properties(), state);
  }

  // A full update leaves out the Config element that would tell the server which configuration is
  // already held.
  Result<ServerTime> updateConfiguration(bool full = false) {
    Properties properties;
    TmsUpdateProperty state;
    return manager.performConfigUpdate(properties, state, full);
  }

  // Needs at least one received request, since back() has nothing to refer to otherwise.
  std::string lastSent() const { return tms.received().back().xml; }

  // As a member, the simulator exists before the constructor's body asks for its URL and is still
  // there when the destructor reads what it received.
  sim::DeraReviTms tms;
  const TmsManager manager{"KDP"};
};

TEST_F(Tms, TakesANewTerminalToAConfiguredOne) {
  const Bytes software = pattern(1024 * 1024, 1);
  // The first value is the default and the pairs after the bars override it by identifier: 500 for
  // A0000000031010, 1000 for A0000000041010.
  tms.configure({"FloorLimit", "1000|A0000000031010,500"});
  tms.configure({"SomethingNew", "ignored"});
  // What follows the underscore, M000-MPI, becomes the key of the stored file, and "1-27|a.bin"
  // gives its version and file name.
  tms.configure(TmsProperty::file("MelvoSoftware_M000-MPI", software, "1-27|a.bin"));
  EXPECT_TRUE(TmsUpdateProperty().isStatusUpdateRequired());
  EXPECT_FALSE(Properties().isTerminalEnabled());

  EXPECT_EQ(updateStatus().value(), platform::wallTime());
  EXPECT_EQ(lastSent(),
            "<?xml version='1.0' encoding='UTF-8' standalone='yes'?><DeraReviTms version='2.0.0'>"
            "<Request type='status'><Application version='1.19.3730' revision='KDP'>DeraRevi Mobile</Application>"
            "<Platform version='6.1'>iOS</Platform><Manufacturer>Apple</Manufacturer>"
            "<Device id='Ann&apos;s till'>Counter</Device><Terminal format='derarevi'><TerminalId>12345678</TerminalId>"
            "<TransactionKey>Secret-Key-42</TransactionKey></Terminal><PinPad>Melvo 123</PinPad><Response type=''/>"
            "</Request></DeraReviTms>");
  EXPECT_EQ(tms.server().requests().back().headers.find("Content-Type"), "text/xml");
  EXPECT_EQ(tms.server().requests().back().headers.find("Accept-Encoding"), "gzip");
  EXPECT_EQ(updateConfiguration().value(), platform::wallTime());
  // No configuration has been stored yet, so there is no last update to report.
  EXPECT_THAT(lastSent(), Not(HasSubstr("<Config")));

  // Reopening makes the checks below depend on what was saved, not on what is still in memory.
  ASSERT_OK(reopen());
  const Properties properties;
  EXPECT_EQ(properties.getFloorLimit("A0000000031010"), "500");
  EXPECT_EQ(properties.getFloorLimit("A0000000041010"), "1000");
  EXPECT_EQ(properties.currency(), Currency("840", "USD", 2, "$"));
  EXPECT_EQ(properties.terminalConfiguration()->getTagValueForIdentifier("A0000000031010", "0x9f33", false), "e0f8c8");
  EXPECT_EQ(properties.lastTmsKernelVersion(), "1-27");
  EXPECT_TRUE(properties.getData("M000-MPI", "1-27", FileCategorySoftware).value() == software);
  EXPECT_TRUE(properties.isTerminalEnabled());
  EXPECT_FALSE(TmsUpdateProperty().isConfigUpdateRequired());

  ASSERT_OK(updateConfiguration());
  EXPECT_THAT(lastSent(), HasSubstr("<Config level='0'><LastUpdateUtc format='yyyyMMddHHmmss'>20260301120000<"));
  ASSERT_OK(updateConfiguration(true));
  EXPECT_THAT(lastSent(), Not(HasSubstr("<Config")));

  // The same file is read three ways: sql() gets the key in plain text, the sqlite3 program must
  // fail on it, and its raw bytes must not contain the key.
  EXPECT_EQ(sql("SELECT value FROM properties WHERE name='testTransactionKey';"), kKey);
  EXPECT_NE(sim::runCommand("sqlite3 " + path() + " 'SELECT * FROM properties' 2>&1").status, 0);
  EXPECT_FALSE(contains(asText(*platform::readFile(path())), kKey));
}

TEST_F(Tms, ABadServerChangesNothing) {
  // Fills the store with good values first. ApplicationState 0 leaves an application update
  // required, which a failed update could wrongly clear.
  tms.configure(TmsProperty::file("MelvoConfig_X", asBytes("old"), "1|cfg.txt"));
  ASSERT_OK(updateConfiguration());
  tms.setStatus({"ApplicationState", "0"});
  tms.setStatus({"ConfigRequiredUtc", "20260315000000"});
  ASSERT_OK(updateStatus());
  // The time of the last attempt is left out because failed attempts may change it. Sorting the
  // property rows keeps their order from mattering in the comparison.
  const auto stored = [] {
    return sql(
        "SELECT * FROM properties ORDER BY 1; SELECT * FROM files;"
        "SELECT * FROM tms_properties WHERE name<>'lastAttemptedStatusUpdateTime' ORDER BY 1;");
  };
  const auto before = stored();
  // From here the server offers a timeout of 99 against the stored 45, so a 99 in the store means
  // that a failed update saved part of its answer. The hour makes a wrongly renewed time visible
  // as well.
  tms.configure({"ServerTimeout", "99"});
  runFor(1h);

  auto& server = tms.server();
  // Clearing the script removes the scripted answers and faults, while refusal and certificate are
  // separate settings that the cases put back themselves.
  const auto expectBothFail = [&](int code) {
    EXPECT_EQ(errorCode(updateStatus()), code);
    EXPECT_EQ(errorCode(updateConfiguration()), code);
    server.clearScript();
  };
  server.failAlways(sim::HttpsFault::silent);
  expectBothFail(3003);
  // Both updates wait out the stored 45 seconds once, which adds 90 seconds to the hour. A retry
  // would add another 45.
  EXPECT_EQ(elapsed(), 1h + 2 * 45s);
  server.setRefusing(true);
  expectBothFail(3001);
  server.setRefusing(false);
  server.setCertificate(sim::ServerCertificate::untrusted);
  expectBothFail(3003);
  server.setCertificate(sim::ServerCertificate::trusted);
  server.answerAlways(sim::errorPage(500));
  expectBothFail(3005);
  // A redirect counts as a failure with the same code as the error page, even though it points
  // back to the simulator.
  server.answerAlways({.status = 307, .headers = {{"Location", tms.url() + "/"}}});
  expectBothFail(3005);
  server.failAlways(sim::HttpsFault::cutBody);
  expectBothFail(3003);

  // ServerTimeout is complete well before the cut, so code that saved while parsing would already
  // have stored 99.
  const std::string whole = tms.answerWith({{"ServerTimeout", "99"}, {"TerminalState", "0|0|0"}, {"PinPadName", "x"}});
  server.answerAlways({.body = whole.substr(0, whole.size() - 30)});
  EXPECT_NE(errorCode(updateStatus()), 0);
  EXPECT_NE(errorCode(updateConfiguration()), 0);
  server.clearScript();
  // This page is well-formed markup, so parsing alone doesn't reject it; it fails for want of a
  // terminal state.
  server.answerNext({.body = "<html><body>Log in to use this network</body></html>"});
  EXPECT_EQ(errorCode(updateStatus()), 6062);

  // The bad property comes third, after two good ones and before another, so stopping at it is not
  // enough: the earlier two must be discarded too. "/w==" is proper Base64 but decodes to the
  // single byte FF, whereas "====" is nothing but padding.
  const std::pair<TmsProperty, int> thirdProperties[]{
      {{"TerminalType", "ABC"}, 6010},
      {{"MelvoConfig_X", "not Base64!", "2|cfg.txt"}, 6104},
      {{"TerminalConfiguration", "!", "1"}, 6095},
      {{"PciP2PEConfig", "/w==", "1"}, 6112},
      {{"PciP2PEConfig", "====", "1"}, 6112},
      {{"PciP2PESupported", "Y"}, 6112},
      {{"MinimumMinutesBetweenStatusChecks", "0"}, 6061},
  };
  for (const auto& [third, code] : thirdProperties) {
    server.answerNext(
        {.body = tms.answerWith({{"ServerTimeout", "99"}, {"PinPadName", "x"}, third, {"PinPadVersion", "1"}})});
    EXPECT_EQ(errorCode(updateConfiguration()), code) << third.name;
  }
  tms.unconfigure("PinPadVersion");
  EXPECT_EQ(errorCode(updateConfiguration()), 3015);

  EXPECT_EQ(stored(), before);
  EXPECT_EQ(Properties().serverTimeout(), 45);
  EXPECT_TRUE(Properties().isApplicationUpdateRequired());
  // The last good status is little more than an hour old, still inside the 90 minutes after which
  // it becomes critical.
  EXPECT_FALSE(TmsUpdateProperty().isStatusUpdateCritical());
  setLiveMode(true);
  EXPECT_EQ(errorCode(updateStatus()), 3016);
}

TEST_F(Tms, AStatusCountsOnlyIfAllOfItIsAccepted) {
  // One unacceptable property rejects the whole status, so the terminal stays enabled and a status
  // update stays due.
  tms.setStatus({"ApplicationState", "10"});
  EXPECT_EQ(errorCode(updateStatus()), 6060);
  EXPECT_TRUE(TmsUpdateProperty().isTerminalEnabled());
  EXPECT_TRUE(TmsUpdateProperty().isStatusUpdateRequired());

  // Two of these are five characters long, just like the acceptable 1|0|1, so a check of the
  // length alone would let them through.
  for (const auto state : {"11|11", "1|1", "11||1"}) {
    tms.server().answerNext({.body = tms.answerWith({{"TerminalState", state}})});
    EXPECT_EQ(errorCode(updateStatus()), 6062) << state;
  }
  // The element names around the property don't matter, and the CDATA section joins the text after
  // it to give 1|0|1. The answer holds no server time, hence the empty result, yet the status
  // counts as done.
  tms.server().answerNext({.body = R"(<Any><Property name="TerminalState"><![CDATA[1|0]]>|1</Property></Any>)"});
  EXPECT_EQ(updateStatus().value(), std::nullopt);
  EXPECT_FALSE(TmsUpdateProperty().isTerminalEnabled());
  EXPECT_FALSE(TmsUpdateProperty().isStatusUpdateRequired());
}

TEST_F(Tms, UpdatesFallDueJustAfterTheirIntervals) {
  tms.configure({"MaximumDaysBetweenTmsUpdates", "10"});
  ASSERT_OK(updateStatus());
  ASSERT_OK(updateConfiguration());
  TmsUpdateProperty state;
  // At exactly the interval the update is not yet due; one millisecond later it is. The clock only
  // runs forward and elapsed() counts from the start, so calls must come in order of rising
  // interval.
  const auto expectDueAfter = [&](platform::Duration interval, const std::function<bool()>& isDue) {
    runFor(interval - elapsed());
    EXPECT_FALSE(isDue());
    runFor(1ms);
    EXPECT_TRUE(isDue());
  };
  expectDueAfter(60min, [&] { return state.isStatusUpdateRequired(); });
  expectDueAfter(90min, [&] { return state.isStatusUpdateCritical(); });
  // Ten days are 240 hours: half of that is 120, and the update becomes required at 228, twelve
  // hours before it is critical.
  expectDueAfter(120h, [&] { return state.isConfigUpdateRecommended(0.5); });
  expectDueAfter(228h, [&] { return state.isConfigUpdateRequired(); });
  expectDueAfter(240h, [&] { return state.isConfigUpdateCritical(); });

  state.setConfigUpdateComplete();
  // The configuration was completed just now, but under a version other than the running one,
  // which makes it critical at once. An application update demanded of another version, by
  // contrast, no longer applies.
  state.lastVersionConfigUpdatePerformed = state.applicationUpdateRequired = "1.18.1";
  EXPECT_TRUE(state.isConfigUpdateCritical());
  EXPECT_FALSE(state.isApplicationUpdateRequired());
}

TEST_F(Tms, FilesEachKindOfFileUnderItsOwnKey) {
  tms.unconfigure("TerminalConfiguration");
  EXPECT_EQ(errorCode(updateConfiguration()), 6095);

  change([](Properties& properties) { ASSERT_OK(properties.setPinpadName("DBP0123")); });
  DeraReviMobileLocalProperties::sharedInstance().setContactlessDevice(true);
  for (const auto name : {"MelvoCtlsConfig_A_B", "DatecsSoftware_PaymentApplication", "CaKeys", "IccApps",
                          "PinPadDisplayPrompts", "ServerUrl"}) {
    tms.configure(TmsProperty::file(name, asBytes("data"), "2|f.bin"));
  }
  // Unlike the bad MelvoConfig_X file above, this one doesn't fail the update; it is skipped and
  // gets no row.
  tms.configure({"DatecsConfig_Refused", "not Base64!", "1|g.bin"});
  ASSERT_OK(updateConfiguration());

  EXPECT_THAT(lastSent(), HasSubstr("<PinPad>Datecs-BluePad-50-Ctls-DBP0123</PinPad>"));
  // Rows have six columns, so the seventh piece in the CaKeys and IccApps rows comes from a bar
  // inside a value: their data is stored as "f.bin|data". MelvoCtlsConfig_A_B is filed under A,
  // the part between the underscores, and the payment application under its file name.
  EXPECT_THAT(
      split(sql("SELECT * FROM files;"), "\n"),
      ElementsAre("A|2|data|f.bin|configuration_contactless|datecs-ctls", "f.bin|2|data|f.bin|software|datecs-ctls",
                  R"(CaKeys|2|f.bin|data|f:\cakeys.cfg|configuration|thyron)",
                  R"(IccApps|2|f.bin|data|f:\iccapp.cfg|configuration|thyron)",
                  "PinPadDisplayPrompts|2|data|f.bin|configuration|datecs-ctls"));
  EXPECT_EQ(Properties().lastTmsKernelVersion(), "2");
  EXPECT_TRUE(Properties().requireCaKeysUpdate());
  EXPECT_EQ(Properties().serverUrl(), std::nullopt);
}

TEST_F(Tms, CarriesKeyFilesBothWaysAndReportsEachOutcome) {
  Properties properties;
  properties.setPoiInformation(CEXPointOfInteraction{.make = "Melvo", .model = "M010", .firmwareName = "MPI"});
  // Lengths 1000, 1001 and 1002 leave remainders 1, 2 and 0 when divided by three, which covers
  // the three ways Base64 can end.
  const NamedFiles padFiles{{"suggested-iksn.txt", pattern(20, 1)},
                            {"prod-sign.crt", pattern(1000, 2)},
                            {"terminal.crt", pattern(1001, 3)},
                            {"temp-keyload.crt", pattern(1002, 4)}};
  const NamedFiles keys{{"HSM.crt", pattern(700, 5)}, {"dukpt.tr31", pattern(88, 6)}};
  tms.setKeyFiles({{"HSM.crt", keys.at("HSM.crt"), "R1"}, {"dukpt.tr31", keys.at("dukpt.tr31"), "R2"}});

  const auto package = manager.performRkiRequest(properties, padFiles).value();
  EXPECT_TRUE(std::ranges::equal(tms.received("ipsek").at(0).files, padFiles));
  EXPECT_THAT(lastSent(), HasSubstr("<PinPad make='Melvo' model='M010' firmwareName='MPI'>Melvo-M010-MPI</PinPad>"));
  EXPECT_EQ(package.keyFiles, keys);

  // A confirmation succeeds whatever the body of the answer says.
  tms.server().answerNext({.body = "anything at all"});
  // References come from the package of the earlier request; "x" was not in it, so its outcome is
  // reported without one.
  ASSERT_OK(
      manager.performRkiConfirmation(properties, {{"HSM.crt", true}, {"dukpt.tr31", false}, {"x", true}}, package));
  EXPECT_THAT(tms.received("ipsek-result").at(0).xml,
              HasSubstr("<Files><File name='HSM.crt' reference='R1' result='success'/>"
                        "<File name='dukpt.tr31' reference='R2' result='failed'/><File name='x' result='success'/>"));

  const auto legacy = manager.performLegacyRkiRequest(properties, padFiles).value();
  EXPECT_THAT(lastSent(), HasSubstr("<DeraReviTms version='1.0.0'><Request type='isek'>"));
  EXPECT_THAT(lastSent(), HasSubstr("<PinPad version=''>Melvo 123</PinPad><Files>"));
  EXPECT_EQ(legacy.keyFiles, keys);
  EXPECT_TRUE(legacy.guids.empty());

  // File a decodes and file b doesn't, and that fails the whole request instead of returning a
  // alone.
  tms.server().answerNext({.body = "<R><File name='a'>AAAA</File><File name='b'>AA!A</File></R>"});
  EXPECT_NE(errorCode(manager.performRkiRequest(properties, padFiles)), 0);
}

TEST_F(Tms, CutsLongLogLinesBetweenCharacters) {
  // Lines are cut after 250 characters, not bytes. Here "é" is character 250 but takes bytes 250
  // and 251, so a cut by bytes would split it. The 249 "<" signs count once each, before escaping
  // lengthens them.
  const std::string first = std::string(249, 'a') + "é";
  const std::string second = "€" + std::string(249, '<');
  TmsLogEntries entries;
  entries.addLogEntry(first + second + std::string(100, 'c'), TmsLogLevel::warn);
  // An empty entry still produces a line, and a level outside the enumeration is sent as debug.
  entries.addLogEntry("", static_cast<TmsLogLevel>(7));
  ASSERT_OK(TmsManager().performLogUpload(Properties(), entries));

  Texts lines;
  for (const auto& log : tms.received("log").at(0).all("Log")) lines.push_back(log.attributes.at("level") + log.text);
  EXPECT_THAT(lines, ElementsAre("warn" + first, "warn" + second, "warn" + std::string(100, 'c'), "debug"));
  EXPECT_THAT(lastSent(), HasSubstr("utc='20260315150359.000'"));
  EXPECT_THAT(lastSent(), Not(HasSubstr("revision")));
}

TEST_F(Tms, SendsAnSmsToTheInternationalFormOfTheNumber) {
  // A leading 00 becomes a plus, a single leading 0 becomes +44, and other digits just gain the
  // plus.
  const std::pair<std::string, std::string> numbers[]{
      {"+15550100", "+15550100"}, {"00353123", "+353123"}, {"07700900123", "+447700900123"}, {"447700", "+447700"}};
  for (const auto& [given, sent] : numbers) {
    EXPECT_EQ(TmsUpdate::sendSmsData({given, "Fish & <chips> at Ann's", "Shop", "ref-1"}, "KDP"), true);
    EXPECT_EQ(tms.received("sms").back().text("PhoneNumber"), sent);
  }
  EXPECT_EQ(tms.received("sms").back().text("Body"), "Fish & <chips> at Ann's");
  EXPECT_THAT(lastSent(), StartsWith("<?xml version='1.0' encoding='UTF-8'?><DeraReviTms version='1.0.0'>"));
  EXPECT_THAT(lastSent(), HasSubstr("</PinPad><Response type=''/><DeraReviReference>ref-1</DeraReviReference><Sms>"));

  // An error page yields the value false, whereas a refused connection yields an error code.
  tms.server().answerNext(sim::errorPage(500));
  EXPECT_EQ(TmsUpdate::sendSmsData({}, std::nullopt), false);
  tms.server().setRefusing(true);
  EXPECT_EQ(errorCode(TmsUpdate::sendSmsData({}, std::nullopt)), -1004);
}

TEST_F(Tms, SendsAnEmailWithItsCopiesAndLocation) {
  EmailMessage message{"Receipt", "Thanks", "to@x.example", "from@x.example", "Shop", ""};
  EXPECT_EQ(TmsUpdate::sendEmailData(message, "KDP"), true);
  EXPECT_THAT(lastSent(),
              EndsWith("<Response type=''/><Email><Body format='text/plain,text/html,application/pdf'>Thanks</Body>"
                       "<From><Name>Shop</Name><Address>from@x.example</Address></From><Subject>Receipt</Subject>"
                       "<Tos><To>to@x.example</To></Tos></Email></Request></DeraReviTms>"));

  // Copies come from the saved properties, not from the message, so this must be saved before
  // sending. The comma-separated list becomes one BCC element per address.
  change([](Properties& properties) { properties.setReceiptCopyToEmailAddresses("a@x.example,b@x.example"); });
  // Coordinates are sent with six decimals and the other figures rounded to one: 11.04 becomes
  // 11.0 and 7.26 becomes 7.3.
  message.location = {51.5, -0.1275, 5, 11.04, 7.26, platform::wallTime()};
  EXPECT_EQ(TmsUpdate::sendEmailData(message, "KDP"), true);
  EXPECT_THAT(lastSent(),
              HasSubstr("</Tos><BCCs><BCC>a@x.example</BCC><BCC>b@x.example</BCC></BCCs><Location>"
                        "<FixUtc format='yyyyMMddHHmmss'>20260315150359</FixUtc><Format>DDD.DDDDDD</Format>"
                        "<Latitude>51.500000</Latitude><Longitude>-0.127500</Longitude><Altitude>11.0</Altitude>"
                        "<HDOP>5.0</HDOP><VDOP>7.3</VDOP><Source>Unknown</Source></Location>"));
}

}  // namespace
}  // namespace tessaro::derarevi
