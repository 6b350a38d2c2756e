/*
 * Checks what operations of the API put on the wire and which input they turn away, with a
 * simulated, identified reader at the other end. One table pairs calls with the command id and
 * data that must arrive as a single message; the other pairs bad calls with the one error the
 * application must hear while no frame leaves. The rows of a table share one engine, so what one
 * row starts can shape a later one. The remaining tests follow a batch through its replies and
 * call helpers without a session.
 */
#include "tests/navok/engine/fixture.h"

namespace tessaro::navok {
namespace {

using Map = Value::Map;
using List = Value::List;
using Operations = ReaderTest;

// Each glyph is 16 bytes, so DF32 has length 10 in hex for one character and 20 for two.
const std::string kGlyphA = "0000E03F1002080204020402FC3F0000";
const std::string kGlyphYen = "00001C056005803F803F60051C050000";

TEST_F(Operations, EachSendsItsCommand) {
  // One call and the single message it must cause. Blanks in data are there for legibility, as hex
  // drops them, and empty data means a command without any.
  struct Case {
    std::function<void()> operation;
    std::uint16_t id;
    std::string data{};
  };
  const Map keys{
      {"orderID", "01"}, {"randomNumber", "02"}, {"encPinKey", "03"}, {"encDataKey", "04"}, {"encMacKey", "05"}};
  // The values 01 to 05 tell the items apart: orderID goes out as DF21, randomNumber as CA and the
  // three encrypted keys as DF8254 to DF8256, in this order and not in the alphabetical order of
  // the names.
  const std::string keyItems = "DF210101 CA0102 DF82540103 DF82550104 DF82560105";
  const auto withKeys = [&](Map data) {
    data.insert(keys.begin(), keys.end());
    return data;
  };
  // getEmvCardNumber uses just two of these settings; the 75 for the selection appears as DF64 in
  // the balance request alone.
  const Map chipRead{{"autoSelectApplication", true}, {"checkCardTimeout", 9}, {"selectApplicationTimeout", 75}};
  // The order of the rows matters where the engine remembers something. cancelPinEntry names the
  // command it cancels: 8214 in the first such row, but 8104 in the one that follows
  // startPinEntry.
  const std::vector<Case> cases{
      {[&] { api.getDeviceInfo(); }, 0x8000,
       "DF0A2A D3D4D6D7D8D9DADB DF05DF06DF07DF08DF12DF31DF5EDF5DDF3FDF40DF0FDF10DF11DF25 DF8239DF8237"},
      {[&] { api.getKsn(); }, 0x8238, "DF0A0B DF05DF06DF07DF08DF31D8"},
      {[&] { api.checkCard(); }, 0x8100, "DF390203E8 DF0E0101 DF60020120"},
      {[&] {
         // The mode is translated, not copied: 7 becomes 03, while a missing mode gives 01 and
         // mode 2 in the next case 04.
         api.checkCard(Map{{"checkCardMode", 7}});
       },
       0x8100, "DF390203E8 DF0E0103 DF60020120"},
      {[&] {
         // Timeouts may be text or numbers and are sent as decimal digits, so 45 is 0045 and not
         // 002D. The comma in 12,5 is a decimal separator; with two decimal places the amount is
         // 1250.
         api.checkCard(withKeys({{"checkCardMode", 2},
                                 {"checkCardTimeout", "45"},
                                 {"pinEntryTimeout", 30},
                                 {"requirePinEntry", true},
                                 {"amount", "12,5"}}));
       },
       0x8100, "DF390203E8 DF0E0104 DF60020045" + keyItems + "DF61020030 DF020101 9F0206000000001250"},
      {[&] { engine.getMagStripeCardNumber(); }, 0x8100, "DF390203E8 DF0E0101 DF60020120 DF020100"},
      {[&] { api.cancelCheckCard(); }, 0x8010, "DF59028100"},
      {[&] { api.getEmvCardData(); }, 0x822E},
      {[&] { engine.getEmvCardNumber(chipRead); }, 0x822E, "DF230101 DF60020009"},
      {[&] { api.getEmvCardBalance(chipRead); }, 0x8274, "DF230101 DF60020009 DF64020075"},
      {[&] { api.getEmvTransactionLog({}); }, 0x8278},
      {[&] { api.getEmvLoadLog({}); }, 0x827C},

      {[&] {
         api.startEmvWithData(Map{{"emvOption", 2}});
       },
       0x8200, "DF390203E8"},
      {[&] {
         // The terminal time is sent as binary numbers, unlike the timeouts: 23 12 24 15 30 00
         // becomes 17 0C 18 0F 1E 00. The tag 5A is listed twice and sent once, so DFDF02 holds
         // three bytes.
         api.startEmvWithData(withKeys({{"pinEntryTimeout", 60},
                                        {"emvOption", 1},
                                        {"terminalTime", "231224153000"},
                                        {"transactionType", 12},
                                        {"checkCardMode", 1},
                                        {"enableDisplayText", false},
                                        {"encOnlineMessageTags", List{"5A", "5A", "9F02"}},
                                        {"encReversalDataTags", List{"57"}}}));
       },
       0x8200,
       "DF390203E8 DF61020060 DF200101 DF0406170C180F1E00 9C0104 DF0E0102" + keyItems +
           "DF220100 DFDF02035A9F02 DFDF460157"},
      {[&] {
         // setAmount sends nothing yet; its values lead the next start, with the cashback of 7
         // sent as zero. The amount from the data follows: currency 048 has three decimal places,
         // so 1.234 becomes 1234 with exponent 03. The type stored by setAmount, 5A, comes once
         // more at the end.
         api.setAmount("0", "7", "392", static_cast<TransactionType>(1));
         api.startEmvWithData(Map{{"amount", "1.234"},
                                  {"currencyCode", "00048"},
                                  {"transactionType", 7},
                                  {"currencyCharacters", List{0, 38}}});
       },
       0x8200,
       "DF390203E8 9C015A 9F0206000000000000 9F0306000000000000 5F2A020392 5F360100 9C0108"
       "9F0206000000001234 9F0306000000000000 5F2A020048 5F360103 DF3220" +
           kGlyphA + kGlyphYen + "9C015A"},
      {[&] { api.cancelSetAmount(); }, 0x8010, "DF59028206"},
      {[&] { api.cancelSelectApplication(); }, 0x8010, "DF5902820C"},
      {[&] { api.bypassPinEntry(); }, 0x8214, "DF2800"},
      {[&] { api.cancelPinEntry(); }, 0x8010, "DF59028214"},
      {[&] { engine.startPinEntry(); }, 0x8104, "DF61020120"},
      {[&] { api.cancelPinEntry(); }, 0x8010, "DF59028104"},
      {[&] { engine.startPinEntry(keys); }, 0x8104, keyItems},
      {[&] { api.sendVerifyIDResult(true); }, 0x822C, "DE0100"},
      {[&] { api.sendFinalConfirmResult(false); }, 0x822A, "DE0101"},
      {[&] {
         engine.enableInputAmount(Map{{"currencyCode", "840"}, {"currencyCharacters", List{0}}});
       },
       0x8202, "5F2A020840 5F360102 DF3210" + kGlyphA},
      {[&] { engine.disableInputAmount(); }, 0x8010, "DF59028202"},
      {[&] { engine.startGetPhoneNumber(); }, 0x823A, "DF66020120"},
      {[&] { engine.cancelGetPhoneNumber(); }, 0x8010, "DF5902823A"},

      {[&] { api.powerOnIcc(); }, 0x8250},
      {[&] { api.powerOffIcc(); }, 0x8252},
      {[&] { api.sendApdu("00A4040000", 23); }, 0x8254, "DF440100 DF43020017 DF140500A4040000"},
      {[&] { api.sendApduWithPkcs7Padding("00b2"); }, 0x8254, "DF440101 DF140200B2"},
      {[&] {
         // The call by name ends in the same command as sendApduWithPkcs7Padding: DF44 is 01 and
         // there is no length item DF43.
         engine.genericEmvDeviceFunction(Map{{"kKey_Wrapper_FunctionName", "sendApdu"},
                                             {"kKey_Wrapper_StringData1", "AB"},
                                             {"kKey_Wrapper_EnumValue1", 6}});
       },
       0x8254, "DF440101 DF1401AB"},
      {[&] { api.powerOnNfc(""); }, 0x8260, "DF3300 DF390203E8"},
      {[&] { api.powerOffNfc(); }, 0x8262},
      {[&] { api.nfcDataExchange("0102", 2); }, 0x8264, "DF440100 DF43020002 DF17020102"},
      {[&] { api.zoderExchangeApdu("0084"); }, 0x8234, "DF2B020084"},

      {[&] { api.encryptPin("12 34", "47 61"); }, 0x8236, "DF280401020304 DF030434373631"},
      {[&] {
         // The order id is among the data but not among the items sent, which is why keyItems
         // cannot be used here.
         api.encryptPin(withKeys({{"pin", "0000"}, {"pan", "4"}}));
       },
       0x8236, "DF280400000000 DF030134 CA0102 DF82540103 DF82550104 DF82560105"},
      {[&] { api.encryptData("AB CD"); }, 0x810E, "DF390203E8 DF1E02ABCD"},
      {[&] {
         // The choices 0, 1 and 2 arrive as 01, 02 and 03. The working key 22 and its check value
         // 33 share one item, and key usage 16 is sent in binary as 10, whereas index 12 in the
         // next case keeps its decimal digits.
         api.encryptDataWithSettings(Map{{"data", "11"},
                                         {"encryptionMethod", 0},
                                         {"encryptionKeySource", 1},
                                         {"encryptionPaddingMethod", 2},
                                         {"encWorkingKey", "22"},
                                         {"kcvOfWorkingKey", "33"},
                                         {"initialVector", "44"},
                                         {"keyUsage", 16},
                                         {"randomNumber", "55"}});
       },
       0x810E, "DF390203E8 DF1E0111 DF5B0401020300 DF5C022233 DF1D0144 DF5A0110 CA0155"},
      {[&] {
         engine.injectSessionKey(Map{{"index", 12}, {"encSK", "AABB"}, {"kcv", "010203"}});
       },
       0x8306, "DF470112 DF4A02AABB DF4B03010203"},
      {[&] { engine.verifySessionToken(); }, 0x802E},

      {[&] { api.readTerminalSetting("9F1A"); }, 0x8270, "DF0A029F1A"},
      {[&] { api.updateTerminalSetting(std::string(240, '7')); }, 0x8272, "E078" + std::string(240, '7')},
      {[&] { api.getCAPKDetail("31"); }, 0x8282, "DF824A0131"},
      {[&] {
         api.findCAPKLocation(Map{{"rid", "A000000003"}, {"index", "92"}});
       },
       0x8284, "DF824B05A000000003 9F220192"},
      {[&] {
         // The values follow the order of the fields, not of the items: the index 92 is given
         // second and sent last. The 256 digits are 128 bytes, which needs the long length form
         // 8180.
         api.updateCAPK({"01", "92", "0400", "A0", std::string(256, 'C'), "03", "DD"});
       },
       0x8286,
       "DF824A0101 DF824B01A0 DF824D0103 DF824E8180" + std::string(256, 'C') + "DF824F01DD DF8250020400 9F220192"},
      {[&] { api.getEmvReportList(); }, 0x8288},
      {[&] { api.getEmvReport("01"); }, 0x828A, "DF240101"},
      {[&] { engine.disableBluetoothByAudio(); }, 0x8032, "DF82180100"},
      {[&] { engine.forceDisconnectBT(); }, 0x802A},
      {[&] { engine.startPrinting(2, 30); }, 0x8108, "DF190102 DF62020030"},
      {[&] { engine.sendPrintData(hex("1B40")); }, 0x8116, "DF82220100 DF82230100 DF1C021B40"},
  };

  // An unknown reader would get an Init first, and the count of messages below would be off.
  startIdentified();
  // This answer ends each command without a word to the application, which leaves the engine free
  // for the next row.
  answerWith({{0x000F}});
  for (const Case& test : cases) {
    SCOPED_TRACE(fmt::format("{:04X} {}", test.id, test.data));
    const std::size_t earlier = reader.messages().size();
    test.operation();
    runFor(500ms);
    ASSERT_EQ(reader.messages().size(), earlier + 1);
    EXPECT_EQ(reader.messages().back(), (Api{test.id, hex(test.data)}));
  }
  EXPECT_THAT(app->lines, IsEmpty());
}

TEST_F(Operations, BadInputIsRefusedAndNothingIsSent) {
  const std::string format = "Error 3 ErrorType_InvalidInput_InvalidDataFormat";
  const std::string range = "Error 2 ErrorType_InvalidInput_InputValueOutOfRange";
  const std::string invalid = "Error 0 ErrorType_InvalidInput";
  const std::string notNumeric = "Error 1 ErrorType_InvalidInput_NotNumeric";
  const std::string notHex = format + ": Invalid hex format.";
  // Copies its arguments, since the returned function runs after they are gone. Besides the error,
  // setAmount has to return false.
  const auto amount = [&](std::string value, std::string cashback = "0", std::string currency = "840", int type = 0) {
    return [=, this] { EXPECT_FALSE(api.setAmount(value, cashback, currency, static_cast<TransactionType>(type))); };
  };
  // The entry under 1 is good, so the error stems from the one under 2 and stops the whole batch
  // before its first command.
  const auto batch = [&](Value entry) {
    return [=, this] { api.zoderBatchExchangeApdu(Map{{"1", List{"1", "", "00"}}, {"2", entry}}); };
  };
  const auto withCharacters = [&](List characters) {
    return [=, this] {
      api.startEmvWithData(Map{{"amount", "1"}, {"currencyCode", "840"}, {"currencyCharacters", characters}});
    };
  };
  // Several amounts sit on a limit. 10000000000 with two decimal places has 13 digits, one more
  // than the field holds. 18446744073709551617 is 2 to the 64th plus 1, which would pass as 1 if
  // it wrapped around. 999999999999 and a cashback of 1 each fit alone but make 13 digits
  // together. Type 1 refuses an amount, type 9 a cashback, and type 2 insists on one.
  const std::vector<std::pair<std::function<void()>, std::string>> cases{
      {amount("1", "0", "8.40"), format + ": Invalid currencyCode 2"},
      {amount("1", "0", "12345"), format + ": Invalid currencyCode 1"},
      {amount("1", "0", "84"), format + ": [currencyCode length] < 3"},
      {amount("1", "0", "999"), invalid + ": Do not support currency code: '999'."},
      {amount("1..5"), format + ": Only accept one '.' or ','."},
      {amount("1,.5"), format + ": Only accept one '.' or ','."},
      {amount("12a"), notNumeric},
      {amount("-1"), notNumeric},
      {amount("1.000,5"), format + ": Invalid decimal places. Maximum decimal places of currency code 840 is 2."},
      {amount("1.5", "0", "392"),
       format + ": Invalid decimal places. Maximum decimal places of currency code 392 is 0."},
      {amount("0.00"), range + ": Amount must be larger than zero."},
      {amount("10000000000"), range + ": Invalid amount."},
      {amount("18446744073709551617"), range + ": Invalid amount."},
      {amount("0,5", "0", "840", 1), "Error 4 ErrorType_InvalidInput_NoAcceptAmountForThisTransactionType"},
      {amount("1", "1", "840", 9), "Error 5 ErrorType_InvalidInput_NotAcceptCashbackForThisTransactionType"},
      {amount("1", "0", "840", 2), range + ": Cashback must be larger than zero."},
      {amount("999999999999", "1", "392", 2), range + ": Invalid amount and cashback."},
      {withCharacters({}), range + ": [currencyCharacters count] should between 1 and 3."},
      {withCharacters({"A"}), invalid + ": Objects inside currencyCharacters must be class of NSNumber."},
      {withCharacters({39}), invalid + ": Invalid CurrencyCharacter."},
      {[&] {
         // Without a currency the code 156 with its two decimal places applies.
         api.checkCard(Map{{"amount", "1.234"}});
       },
       format + ": Invalid decimal places. Maximum decimal places of currency code 156 is 2."},
      {[&] {
         api.checkCard(Map{{"amount", "10000000000"}});
       },
       range + ": Invalid amount."},
      {[&] { engine.enableInputAmount("84", {0}); }, format + ": [currencyCode length] < 3"},
      {[&] {
         engine.enableInputAmount("840", {0, 1, 2, 3});
       },
       range + ": [currencyCharacters count] should between 1 and 3."},
      {[&] { engine.enableInputAmount("999", {0}); }, invalid + ": Do not support currency code: '999'."},

      {[&] { api.startEmv(0, "2312241530.0"); }, format},
      {[&] { api.sendTerminalTime(""); }, format + ": Invalid terminal time."},
      {[&] { api.selectApplication(0); }, range + " 06"},
      {[&] { api.sendPinEntryResult("12.4"); }, notNumeric},
      {[&] { api.sendPinEntryResult("123"); }, range},
      {[&] { api.sendPinEntryResult("1234567890123"); }, range},
      {[&] { api.sendOnlineProcessResult("8A0"); }, notHex},
      {[&] { api.sendOnlineProcessResult("8A0G"); }, notHex},
      {[&] { api.sendOnlineProcessResult(std::string(2 * 4086, '1')); }, range},
      {[&] { engine.sendPrintData(Bytes(256 * 512 + 1)); }, range},

      {[&] { api.sendApdu("00A4X0", 3); }, notHex},
      {[&] { api.powerOnNfc("1"); }, notHex},
      {[&] { api.nfcDataExchange("1", 1); }, notHex},
      {[&] { api.readFelicaCardData("1"); }, notHex},
      {[&] { api.zoderExchangeApdu(""); }, invalid + ": Data cannot be empty."},
      {[&] { api.zoderBatchExchangeApdu(Map()); }, invalid + ": Data cannot be empty."},
      {batch(List{"1", "2"}), "Error 0 ERROR_INVALID_INPUT_DATA: Array of dataDict count is not 3."},
      {batch(List{"123", "", ""}), "Error 0 ERROR_INVALID_INPUT_DATA: Length of encryptKeyIdex is larger than 2."},
      {batch(List{"1", "123456789012345", ""}),
       "Error 0 ERROR_INVALID_INPUT_DATA: Length of dateTimeField is invalid."},

      {[&] { api.encryptPin("12.4", "4761"); }, format + ": Invalid PIN format."},
      {[&] { api.encryptPin("123", "4761"); }, format + ": Invalid PIN length."},
      {[&] { api.encryptPin("1234", "47.61"); }, format + ": Invalid PAN format."},
      {[&] { api.encryptData("XY"); }, format + ": Data is not hex format."},
      {[&] {
         engine.injectSessionKey(Map{{"encSK", "XY"}});
       },
       format + ": Invalid encSK."},
      {[&] {
         engine.injectSessionKey(Map{{"kcv", "01020304"}});
       },
       format + ": Invalid kcv."},
      {[&] {
         // The check value has an accepted length here, so the missing index is what is left to
         // complain about.
         engine.injectSessionKey(Map{{"kcv", "010203"}});
       },
       invalid + ": Index cannot be null."},
      {[&] { api.readTerminalSetting(""); }, range + ": TLV is empty."},
      {[&] { api.updateTerminalSetting(std::string(241, '7')); }, range + ": Max TLV length is 120 bytes."},
      {[&] { api.getCAPKDetail("1"); }, invalid + ": Invalid location input."},
      {[&] { api.getCAPKDetail("32"); }, range + ": location should be within 0x00 to 0x31"},
      {[&] {
         api.findCAPKLocation(Map{{"index", "92"}});
       },
       invalid + ": Invalid rid input."},
      {[&] {
         api.findCAPKLocation(Map{{"rid", "A0"}});
       },
       invalid + ": Invalid index input."},
      {[&] { engine.getEmvReport(std::nullopt); }, invalid + ": Missing applicationIndex input."},
      {[&] {
         EXPECT_EQ(engine.getBarcodeCommand(Map{{"barcodeType", "13"}}), "");
       },
       invalid + " - Support barcode code type 39 and 128 only."},
  };

  startIdentified();
  // Frames rather than messages are compared, so that even a lone acknowledgement or repeat would
  // show.
  const auto earlier = reader.frames();
  for (const auto& [operation, error] : cases) {
    operation();
    settle();
    EXPECT_THAT(app->take(), ElementsAre(error));
  }
  // These calls bring neither an error nor a frame. readFelicaCardData was reported above for an
  // odd number of digits, so it is the well-formed call that passes quietly.
  api.sendServerConnectivity(true);
  api.readFelicaCardData("06");
  api.injectMasterKey({});
  engine.keyExchange();
  engine.sendPrintData({});
  runFor(1s);
  EXPECT_THAT(app->lines, IsEmpty());
  EXPECT_EQ(reader.frames(), earlier);
}

TEST_F(Operations, AZoderBatchGoesOutInKeyOrderAndComesBackAsOneResult) {
  startIdentified();
  reader.configure([&](auto& settings) {
    // The reader echoes the data of each command, so a reply can be matched to its entry. The
    // dereference needs a DF2B in the command, which both exchange calls used here supply.
    settings.intercept = [&](const Api& command) {
      reader.send({0x0235, sim::navok_wire::tlv(0xDF2C, *sim::navok_wire::findTlv(command.data, 0xDF2B))});
      return true;
    };
  });
  // The entries are sent in numeric order, 0, 9, 10, though as text 10 comes before 9, as the
  // printed result shows. The one-digit key index 7 is padded to 07, and an empty time becomes an
  // item of length 0.
  api.zoderBatchExchangeApdu(
      Map{{"10", List{"12", "", "CC"}}, {"0", List{"7", "2026", "AA"}}, {"9", List{"1", "", "BB"}}});
  runFor(2s);
  api.zoderExchangeApdu("DD");
  runFor(2s);
  EXPECT_THAT(app->lines,
              ElementsAre("ReturnZoderBatchExchangeApduResult {0=AA 10=CC 9=BB}", "ReturnZoderExchangeApduResult DD"));
  EXPECT_EQ(reader.messages(0x8234).at(0).data, hex("DF2E0107 DF4F022026 DF2B01AA"));
  EXPECT_EQ(reader.messages(0x8234).at(1).data, hex("DF2E0101 DF4F00 DF2B01BB"));
}

TEST_F(Operations, HelpersAndVersionsNeedNoReader) {
  // The leading item 5A 01 11 is removed and the rest is returned untouched.
  EXPECT_EQ(api.zoderGetIccData("5A01119F2701809C0100"), "9F2701809C0100");
  // The trailing F is a filler and not part of the number.
  EXPECT_EQ(api.decodeTlv("C402476F")["maskedPAN"], "476");
  const std::string key = "0123456789ABCDEFFEDCBA9876543210";
  EXPECT_EQ(api.encrypt_TDES("0000000000000000", key, false), "08D7B4FB629D0885");
  EXPECT_EQ(api.decrypt_TDES("08D7B4FB629D0885", key, true), "0000000000000000");
  EXPECT_THAT(*IntegratedAPI_Configuration::getIntegratedApiBuildNumber()["DarEzude"].text(),
              ::testing::MatchesRegex(R"(W142\..+\.277\.A1B0B0\.1100\.T1)"));
  // The name has to match down to the last digit of the version.
  EXPECT_TRUE(api.validateNKDeviceController(Map{{"otaControllerName", "NKDeviceOTAController_1.0.0"}}));
  EXPECT_FALSE(api.validateNKDeviceController(Map{{"otaControllerName", "NKDeviceOTAController_1.0.1"}}));
}

}  // namespace
}  // namespace tessaro::navok
