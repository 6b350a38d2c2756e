/*
 * Checks how settings get from the server or a setter into memory, into SQLite rows and back, and
 * what is refused on the way. The tests change a Properties object, save it, and look at the
 * outcome through new objects as well as raw SQL, so a mistake in reading cannot hide one in
 * writing. A changed setting stays in its own object until a save, while files and transaction
 * tags go straight to the database. Where a write has to fail, a planted trigger aborts one chosen
 * insert.
 */
#include "tessaro/derarevi/properties/properties.h"

#include "fixture.h"
#include "sim/derarevi/terminal_management.h"
#include "tessaro/derarevi/model/transaction_details.h"
#include "tessaro/derarevi/properties/amount_checks.h"
#include "tessaro/derarevi/tms/property_map.h"

namespace tessaro::derarevi {
namespace {

using ::testing::HasSubstr;
using PropertiesTest = OpenStoreTest;

constexpr std::string_view kVisaAid = "A0000000031010";

/// A value as the server names and sends it, the rows it is stored as, and one that is refused.
struct Setting {
  std::string_view name;
  std::string_view good;
  // One name=value text per row. A setting may fill several rows, and the word NULL marks an SQL
  // NULL, which differs from an empty value.
  Texts rows;
  std::string_view bad;
  // The error code that the refused value must give; each setting in the list has its own.
  int code;
};

// Many good values sit on an edge. A time with a unit is stored in seconds, so 2H becomes 2 * 3600
// = 7200, and a number too big for 64 bits is held at 9223372036854775807. A space or plus sign
// before a number is dropped, as in "1, 2,+3,-4". Some settings ignore a surplus field, such as
// the x in "3600,x", while others refuse it, such as the third in "1,1,1". An empty text can be
// good and store a default, such as -1 for MinimumAmount.
const std::vector<Setting> kSettings{
    {"FullIccRefundsSupported", "Y", {"fullIccRefundsSupported=1"}, "y", 6067},
    {"LinkedRefundsSupported", "Y", {"linkedRefundsSupported=1"}, "YES", 6054},
    {"StandaloneRefundsSupported", "", {"standaloneRefundsSupported=0"}, "Y,N", 6055},
    {"SignatureCheckRequired", "", {"signatureCheckRequired=1"}, "1", 6047},
    {"NoCvmRefundsSupported", "", {"noCvmRefundsSupported=0"}, "x", 6071},
    {"_OutputDebugging", "Y", {"outputDebugging=1"}, "x", 6044},
    {"_LogOfflineTransactionData", "Y,more", {"TmsLogOfflineDataEnabled=1"}, ",Y", 6114},
    {"PciP2PESupported", "N,", {"pciP2PESupported=0"}, "No", 6113},
    {"OperatorPinRequiredRefunds", "Y", {"operatorPinRequiredForRefunds=1"}, "", 6074},
    {"OperatorPinRequiredVerification", "Y,5", {"operatorPinForVerificationNumberOfRetries=5"}, "Y", 6073},
    {"PartialApprovalsCompletionSupport", "2", {"partialApprovalsAutoconfirmSupported=1"}, "Y", 6091},
    {"OfflineSupport", "2", {"offlineProcessingSupported=1"}, "1", 6079},
    {"RkiKeyIsAvailable", "maybe", {"rkiKeyAvailable=2"}, "", 6100},
    {"TerminalCountryCode", "826", {"countryCode=826"}, "82", 6002},
    {"MerchantNameAndLocation", "Shop", {"merchantNameAndAddress=Shop"}, "Café", 6005},
    {"VovEzaEmailAddress", "a@b.example", {"vovEzaEmail=a@b.example"}, "a@b", 6007},
    {"ServerTimeout", "60", {"serverTimeout=60"}, "-1", 6008},
    {"TerminalCapabilities", "E0F8C8", {"terminalCapabilities=E0F8C8"}, "e0f8c8", 6011},
    {"TimeOut1", "", {"timeOut1="}, "12345", 6014},
    {"ConstraintChecks", "F", {"constraintChecks=F"}, "G", 6049},
    {"SoapPassword", "Passw0rd", {"soapPassword=Passw0rd"}, "password", 6078},
    {"MaximumAmount", "12.", {"maximumAmount=12."}, ".5", 6086},
    {"MinimumAmount", "", {"minimumAmount=-1"}, "1.2.3", 6087},
    {"TerminalLanguage", "en,gbr", {"terminalLanguage=en"}, "en,gb", 6068},
    {"InternationalDiallingCode",
     "353,",
     {"phoneNumberInternationalCallingCode=353", "phoneNumberTrunkPrefix="},
     "353",
     6069},
    {"TestReceiptSelectorOverride", "a,p", {"testReceiptSelectorProviderOverride=p"}, "a", 6093},
    {"FloorLimits",
     "1, 2,+3,-4",
     {"emvFloorLimit=1", "magstripeFloorLimit=2", "contactlessEmvFloorLimit=3", "contactlessMagstripeFloorLimit=-4"},
     "100,200,300",
     6080},
    {"OfflineRequestRetryMaximumTimeInterval",
     "99999999999999999999",
     {"offlineRequestRetryMaximumPeriod=9223372036854775807"},
     "5,",
     6082},
    {"MagstripeAccountTypesSupported",
     "01,1",
     {"magstripeCreditSupported=0", "magstripeDebitSupported=1"},
     "1,1,1",
     6089},
    {"DeferredAuthRequestPeriod", "3600,x", {"DeferredAuthRequestPeriod=3600"}, "0", 6102},
    {"OperationPollTimeout", "0", {"transferModePullIntervalTimeout=0"}, ",5", 6111},
    {"RequestQueueMaximumTimeInterval", "2H,x", {"requestQueueMaximumTimeInterval=7200"}, "h", 6106},
    {"RequestQueueMinimumTimeInterval", "120", {"requestQueueMinimumTimeInterval=120"}, "5x5m", 6107},
    {"UsCommonDebitSelectionMode", "7", {"USCommonDebitMode=7"}, "", 6097},
    {"ReceiptSourceSms", "3", {"receiptSourceSms=3"}, "4", 6065},
    {"TippingSupported", "0,1,x", {"onDeviceTippingSupported=0", "endOfDayTippingSupported=1"}, "1,", 6094},
    {"PinPadConnectionTimeout",
     "90,N",
     {"pinPadConnectionTimeOut=90", "pinPadConnectionTimeoutEnabled=0"},
     "90,x",
     6096},
    {"CardDataInputCapability", "1,0,1,1,1", {"cardDataInputCapability=13"}, "1,,1,1", 6088},
    {"TDOL", "|A1,9F02", {"defaultTdol=", "tdolSet=A1,9F02"}, "9F0", 6040},
    {"ForceOnline", "1", {"defaultForceOnline=1", "forceOnlineSet=NULL"}, "1|A1,2", 6035},
    {"IccTacSets",
     "A1,0096,0000000001,0000000002,not in hex",
     {"applicationData=A1,0096,0000000001,0000000002,not in hex"},
     "A1,096,0000000001,0000000002,0000000003",
     6031},
    {"MerchantAccounts", "<None/>", {"merchantAccountsString=<None/>"}, "<Open>", 6092},
};

TEST_F(PropertiesTest, ServerValuesAreRefusedOrStoredUnderTheirNamesAndLoadedAgain) {
  Properties accepted;
  TmsUpdateProperty updateState;
  for (const auto& setting : kSettings) {
    // The bad value gets an object of its own, because a refused value can still leave part of
    // itself behind: a floor limit list that fails at a later entry has already replaced the
    // default.
    Properties spoiled;
    EXPECT_EQ(errorCode(applyServerProperty(setting.name, setting.bad, spoiled, updateState)), setting.code);
    EXPECT_EQ(errorCode(applyServerProperty(setting.name, setting.good, accepted, updateState)), 0) << setting.name;
  }
  accepted.setReceiptCopyToEmailAddresses("a@x.example,b@x.example");
  accepted.setPoiInformation(CEXPointOfInteraction{.make = "Melvo", .model = ""});
  ASSERT_OK(accepted.saveInternalProperties(true));

  // ifnull shows a NULL as a word, so it can be told from an empty text. The sorting matters for
  // the last check, which compares two complete lists in order.
  const auto allRows = [] {
    return split(sql("SELECT name||'='||ifnull(value,'NULL') FROM properties ORDER BY 1;"), "\n");
  };
  const auto rows = allRows();
  // The count covers the complete table, 124 rows, so a row added or dropped anywhere fails here
  // even if no setting in the list names it.
  EXPECT_EQ(rows.size(), 11 + 113);
  for (const auto& setting : kSettings) EXPECT_THAT(rows, ::testing::IsSupersetOf(setting.rows));

  ASSERT_OK(reopen());
  Properties loaded;
  EXPECT_EQ(loaded.getPoiInformation(), accepted.getPoiInformation());
  EXPECT_EQ(loaded.receiptCopyToEmailAddresses(), (Texts{"a@x.example", "b@x.example"}));
  EXPECT_FALSE(loaded.isQuickRefundsSupported());
  EXPECT_FALSE(loaded.magstripeEnabled());
  EXPECT_TRUE(loaded.contactlessEnabled());
  // The row holds 7, yet the getter answers 0. The 7 itself is kept, since the save below has to
  // reproduce the rows exactly.
  EXPECT_EQ(loaded.USCommonDebitMode(), 0);
  EXPECT_EQ(DeraReviMobileLocalProperties::sharedInstance().tippingEnabled(), TippingMode::endOfDay);
  ASSERT_OK(loaded.saveInternalProperties(true));
  EXPECT_EQ(allRows(), rows);
}

TEST_F(PropertiesTest, ACopyNeverRefreshesAndEachSaveCarriesOnlyItsGroup) {
  // Taken before the changes, and still without a terminal ID at the end, although one has been
  // saved and the store reopened by then.
  const Properties early;
  Properties changed;
  ASSERT_OK(changed.setLiveDeraReviTerminalId("12345678"));
  ASSERT_OK(changed.setServerTimeout("60"));
  EXPECT_EQ(Properties().deraReviTerminalId(), std::nullopt);

  ASSERT_OK(changed.save());
  EXPECT_EQ(DeraReviMobileProperties().liveDeraReviTerminalId(), "12345678");
  // save wrote the terminal ID but not the timeout, so a new object still gets 45.
  EXPECT_EQ(Properties().serverTimeout(), 45);
  ASSERT_OK(changed.setLiveDeraReviTerminalId("87654321"));
  // The other way round: this save carries the timeout and leaves out the second terminal ID, so
  // 12345678 is what comes back after reopening.
  ASSERT_OK(changed.saveInternalProperties(false));
  ASSERT_OK(reopen());
  EXPECT_EQ(Properties().serverTimeout(), 60);
  EXPECT_EQ(Properties().deraReviTerminalId(), "12345678");
  EXPECT_EQ(early.deraReviTerminalId(), std::nullopt);

  close();
  EXPECT_EQ(reasonThrownBy([] { DeraReviMobileProperties(); }), "DeraReviMobile hasn't been initialised");
}

TEST_F(PropertiesTest, AFailedSaveWritesNoRowAndAFailedLoadLeavesNothing) {
  // The trigger refuses a single row. The count of 0 afterwards shows that the other rows of the
  // same save were undone with it.
  sql("CREATE TRIGGER t BEFORE INSERT ON properties WHEN new.name='pinpadName' BEGIN SELECT RAISE(ABORT,'no'); END;");
  EXPECT_EQ(errorCode(Properties().saveInternalProperties(true)), 9004);
  EXPECT_EQ(sql("SELECT count(*) FROM properties; DROP TABLE properties;"), "0");
  // Without the table the settings cannot be read, which gives 9003, where the failed write gave
  // 9004. Constructing Properties then throws instead of handing out the settings loaded before.
  EXPECT_EQ(errorCode(Properties::initialise()), 9003);
  EXPECT_THAT(reasonThrownBy([] { Properties(); }), HasSubstr("initialised"));
}

TEST_F(PropertiesTest, OnlyAChangeToTheActiveTerminalDemandsAFullUpdate) {
  DeraReviMobileProperties properties;
  // The change is the argument, so it has been made before this runs; if it failed, the
  // expectation fails and nothing is saved. The flag is read through a new TmsUpdateProperty, then
  // cleared and saved, so that each call reports its own change and not an earlier one.
  const auto savingDemandsUpdate = [&](const Result<>& change) {
    EXPECT_TRUE(change && properties.save());
    TmsUpdateProperty state;
    const bool demanded = state.isFullConfigUpdateRequired();
    state.setConfigUpdateComplete();
    EXPECT_TRUE(state.save());
    return demanded;
  };
  // Live mode is in force here, so the test terminal is not the active one.
  EXPECT_FALSE(savingDemandsUpdate(properties.setTestDeraReviTerminalId("11111111")));
  EXPECT_TRUE(savingDemandsUpdate(properties.setLiveTransactionKey("key-1")));
  EXPECT_FALSE(savingDemandsUpdate(properties.setLiveTransactionKey("key-1")));
  EXPECT_FALSE(savingDemandsUpdate(properties.setLiveVovEZAUsername("a@b.example")));
  EXPECT_TRUE(savingDemandsUpdate(properties.setPinpadName("Melvo 123")));
  properties.setLiveMode(false);
  // An empty result counts as success. What gets saved is the switch of mode just made, which
  // turns the test terminal into the active one.
  EXPECT_TRUE(savingDemandsUpdate({}));

  EXPECT_EQ(errorCode(properties.setTestDeraReviTerminalId("1234567")), 7001);
  EXPECT_EQ(errorCode(properties.setLiveTransactionKey("")), 7004);
  EXPECT_EQ(errorCode(properties.setLiveVovEZAPassword("short")), 7010);
}

TEST_F(PropertiesTest, SelectingAnotherPadForgetsTheOldOne) {
  auto& local = DeraReviMobileLocalProperties::sharedInstance();
  Properties properties;
  ASSERT_OK(properties.setPinpadName("Melvo 123"));
  // The model given here decides the pad type, melvo-m007, for as long as the same pad stays
  // selected.
  properties.setPoiInformation(CEXPointOfInteraction{.model = "M007"});
  local.setPinPadCheckRequired(false);
  ASSERT_OK(properties.setPinpadName("Melvo 123"));
  // An unknown name is refused and leaves the selection, its type and the check flag as they were.
  EXPECT_EQ(errorCode(properties.setPinpadName("Melvo 789")), 4006);
  EXPECT_EQ(properties.getPinPadType(), "melvo-m007");
  EXPECT_FALSE(local.pinPadCheckRequired());

  // A different pad drops the model stored for the old one, so the type is now melvo-m010, and the
  // pad has to be checked anew.
  ASSERT_OK(properties.setPinpadName("Melvo 456"));
  EXPECT_EQ(properties.getPinPadType(), "melvo-m010");
  EXPECT_TRUE(local.pinPadCheckRequired());
  // With no source to look names up in, even a name accepted earlier is refused.
  Properties::setPinPadSource(nullptr);
  EXPECT_EQ(errorCode(properties.setPinpadName("Melvo 123")), 4006);
}

TEST_F(PropertiesTest, FindsAParameterByApplicationThenProviderThenDefault) {
  Properties properties;
  // The first field is the default; the others pair an application with its value. 500 is an exact
  // match. A000000003101099 equals no entry, so the first entry of the same provider, the leading
  // ten characters A000000003, answers with 700. A0000000041010 has another provider and gets
  // 1000, because the short entry A0 does not count as a prefix.
  ASSERT_OK(properties.setFloorLimit("1000|A0000000032010,700|A0000000031010,500|A0,1"));
  EXPECT_EQ(properties.getFloorLimit(kVisaAid), "500");
  EXPECT_EQ(properties.getFloorLimit("A000000003101099"), "700");
  EXPECT_EQ(properties.getFloorLimit("A0000000041010"), "1000");
  EXPECT_EQ(properties.getFloorLimit(std::nullopt), "1000");
  // The entry lacks its value, so the list is refused, yet the new default has been taken and the
  // old entries are gone: the application that had 500 now gets 2000.
  EXPECT_EQ(errorCode(properties.setFloorLimit("2000|A0000000031010")), 6039);
  EXPECT_EQ(properties.getFloorLimit(kVisaAid), "2000");

  // This list has no default, so an application of another provider gets no value at all. The
  // second of the three codes is the one for denial.
  ASSERT_OK(properties.setICCTacSet("A0000000031010,0096,00000000AA,00000000BB,00000000CC"));
  EXPECT_EQ(properties.getTACDenial("A0000000032010"), "00000000BB");
  EXPECT_EQ(properties.getTACDenial("A0000000041010"), std::nullopt);
}

TEST_F(PropertiesTest, CopiesShareOneParseThatGoesWithItsText) {
  // Raw rows bypass the checks of the setters, so loading is what meets the broken XML.
  sql(R"(INSERT INTO properties VALUES ('merchantAccountsString','<Broken'), ('pciP2PEConfigurationString','<A/>');)");
  ASSERT_OK(reopen());
  Properties properties;
  ASSERT_NE(properties.pciP2PEConfig(), nullptr);
  // Both sides are pointers, so this holds only if the two objects refer to the same parsed
  // document.
  EXPECT_EQ(properties.pciP2PEConfig(), Properties().pciP2PEConfig());
  EXPECT_EQ(properties.merchantAccounts(), nullptr);

  ASSERT_OK(properties.setPciP2PEConfig(""));
  ASSERT_OK(properties.saveInternalProperties(false));
  EXPECT_EQ(Properties().pciP2PEConfig(), nullptr);
  // The text that could not be parsed is not written back: the save above put NULL in its place.
  EXPECT_EQ(sql("SELECT value IS NULL FROM properties WHERE name='merchantAccountsString';"), "1");
}

TEST_F(PropertiesTest, SelectsACurrencyOnlyWhereThereIsNoChoice) {
  Properties properties;
  EXPECT_EQ(errorCode(properties.setCurrency({"", "USD", 0, ""})), 1019);
  ASSERT_OK(properties.setMerchantAccounts(sim::DeraReviTms::merchantAccounts({"GBP", "USD"})));
  EXPECT_FALSE(properties.tryToSetDefaultCurrency());

  ASSERT_OK(properties.setMerchantAccounts(R"(<A>
      <MerchantAccount><Merchant number="cards"/><CardScheme id="1"/><Currency char-code="USD" exponent="2"/></MerchantAccount>
      <MerchantAccount><Merchant number="till"/><CardScheme id="9401"/><Currency char-code="EUR" symbol="€"/></MerchantAccount>
      </A>)"));
  // The EUR account is under scheme 9401, which is passed over while cash is unsupported, so USD
  // is the only candidate. Once cash is supported both count, the call reports false, and the USD
  // chosen before stays.
  EXPECT_TRUE(properties.tryToSetDefaultCurrency());
  ASSERT_OK(properties.setCashSupported("Y"));
  EXPECT_FALSE(properties.tryToSetDefaultCurrency());
  EXPECT_EQ(properties.currency()->charCode, "USD");
  EXPECT_EQ(properties.getMerchantIdentifierTrack2(";4761739001010010=3012201"), "cards");

  EXPECT_EQ(errorCode(properties.setCurrency({"", "GBP", 0, ""})), 1019);
  // The currency is found by its code; the symbol comes from the account, not from the empty field
  // given here.
  ASSERT_OK(properties.setCurrency({"", "EUR", 0, ""}));
  EXPECT_EQ(properties.currency()->symbol, "€");

  ASSERT_OK(properties.saveInternalProperties(true));
  // TransactionDetails knows nothing of the local object and works from the saved settings, hence
  // the save before it. The process type picks the account: swipe gets "cards" although the
  // selected currency is EUR.
  EXPECT_EQ(TransactionDetails{.processType = TransactionDetails::ProcessType::cash}.getMerchantIdentifier(), "till");
  EXPECT_EQ(TransactionDetails{.processType = TransactionDetails::ProcessType::swipe}.getMerchantIdentifier(), "cards");
}

TEST_F(PropertiesTest, ChecksAmountsAgainstTheSavedLimitsInMinorUnits) {
  EXPECT_TRUE(DeraReviMobileUtils::isValidAmount("9999999"));
  Properties properties;
  ASSERT_OK(properties.setMerchantAccounts(sim::DeraReviTms::merchantAccounts({"USD"})));
  ASSERT_TRUE(properties.tryToSetDefaultCurrency());
  // Limits are in major units and amounts in minor ones. With two decimals 1 becomes 100 and 12.50
  // becomes 1250, so 99 is too small, 100 and 1250 pass, and 1251 is too large.
  ASSERT_OK(properties.setMinimumAmount("1"));
  ASSERT_OK(properties.setMaximumAmount("12.50"));
  ASSERT_OK(properties.saveInternalProperties(true));

  // 10000000 is one more than the largest valid amount, and thirty nines do not fit a 64-bit
  // integer. Both get the code for malformed text, 5006, and not the one for exceeding the
  // maximum.
  const std::pair<std::string, int> cases[]{{"", 5007},     {"10.00", 5006},    {"-5", 5006},
                                            {"99", 5009},   {"100", 0},         {"1250", 0},
                                            {"1251", 5008}, {"10000000", 5006}, {std::string(30, '9'), 5006}};
  for (const auto& [amount, code] : cases) EXPECT_EQ(Utils::getErrorAmountChecks(amount), code) << amount;
  // With false as the second argument zero passes, although it is below the minimum of 100.
  EXPECT_EQ(Utils::getErrorAmountChecks("0", false), 0);
}

TEST_F(PropertiesTest, KeepsTheLastTransactionsTags) {
  const Properties properties;
  const std::vector tags{CEXIccTag::iccTagWithTag("0x9f26", "0102"), CEXIccTag::iccTagWithTag("0x9f27", "80")};
  ASSERT_OK(properties.setLastTransactionICCTags(tags));
  // The first bar is the column separator of the output; the second is part of the stored value,
  // where it parts one tag from the next.
  EXPECT_EQ(sql("SELECT * FROM transaction_data;"), "lastTransactionICCTags|0x9f26,0102|0x9f27,80");
  EXPECT_EQ(properties.lastTransactionICCTags().value(), tags);

  ASSERT_OK(properties.setLastTransactionICCTags({}));
  EXPECT_FALSE(properties.areLastTransactionICCTagsAvailable());
  EXPECT_EQ(properties.lastTransactionICCTags().value(), std::nullopt);
}

TEST_F(PropertiesTest, AFileIsReplacedWholeOrNotAtAll) {
  Properties properties;
  const auto setFile = [&](std::string_view data, std::string_view version) {
    return errorCode(properties.setFile("os", "software", data, version, "os.bin", "melvo-m010"));
  };
  // No pad is selected yet, which is enough to refuse the file; the same call succeeds after the
  // selection.
  EXPECT_EQ(setFile("b2xk", "1"), 3015);
  ASSERT_OK(properties.setPinpadName("Melvo 123"));
  EXPECT_EQ(setFile("b2xk", "1"), 0);

  // The trigger refuses the row of version 3 only. The bytes of version 1 must still be there
  // afterwards, so the old row may not be given up for good before the new one is in.
  sql("CREATE TRIGGER t BEFORE INSERT ON files WHEN new.version='3' BEGIN SELECT RAISE(ABORT,'no'); END;");
  for (const auto bad : {"", "not Base64!", " \n"}) EXPECT_EQ(setFile(bad, "2"), 6104);
  EXPECT_EQ(setFile("bmV3", "3"), 9004);
  EXPECT_EQ(properties.getData("os", "1", "software").value(), toBytes("old"));

  EXPECT_EQ(setFile("bmV3", "2"), 0);
  EXPECT_EQ(properties.getData("os", "software").value(), toBytes("new"));
  // Empty data was refused above when a version came with it. With an empty version too, the call
  // removes the file.
  EXPECT_EQ(setFile("", ""), 0);
  EXPECT_EQ(properties.getIdentifiers("software").value(), std::nullopt);
}

}  // namespace
}  // namespace tessaro::derarevi
