/*
 * Checks the value types and parsers behind card entry and the readers, without a view or a
 * connected reader. Card numbers, expiries, CVVs and ZIPs are judged both as finished values and
 * as texts still being typed; cards and charges go through archives, and encryption is verified
 * with the openssl command. The remaining tests cover log masking, swipe parsing, display layout
 * and the choice of update files. The clock is simulated, which keeps the expiry cases fixed.
 */
#include <fmt/format.h>

#include "fixture.h"
#include "sim/kit/keys.h"
#include "sim/kit/oracle.h"
#include "tessaro/core/encoding.h"
#include "tessaro/corvaflint/readers/melvo_display.h"
#include "tessaro/corvaflint/readers/melvo_server_config.h"
#include "tessaro/corvaflint/readers/swipe.h"
#include "tessaro/corvaflint/rest/encryption.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/documents/json.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::corvaflint {
namespace {

using Models = sim::SimulatedTest;

TEST_F(Models, PublishedTestNumbersHaveTheirBrandAndGrouping) {
  using enum CFTCardType;
  const std::vector<std::pair<std::string, CFTCardType>> numbers{
      {"4242 4242 4242 4242", visa},    {"5105 1051 0510 5100", masterCard}, {"2223 0031 2200 3222", masterCard},
      {"3782 822463 10005", amex},      {"6011 1111 1111 1117", discover},   {"3530 1113 3330 0000", jcb},
      {"3056 9309 0259 04", dinersClub}};
  // The pair is copied, because the loop body changes the text.
  for (auto [text, type] : numbers) {
    const CFTCardNumber number(text);
    EXPECT_EQ(number.cardType(), type) << text;
    EXPECT_TRUE(number.isValid()) << text;
    EXPECT_EQ(number.formattedStringWithTrail(), text);
    EXPECT_FALSE(CFTCardNumber(text + "0").isPartiallyValid()) << text;
    // Flipping the lowest bit turns a digit into its neighbour, 2 into 3 or 5 into 4, and one
    // wrong digit always breaks the Luhn check.
    text.back() ^= 1;
    EXPECT_FALSE(CFTCardNumber(text).isValid()) << text;
  }
  EXPECT_EQ(CFTCardNumber("4").cardType(), unknown);
  EXPECT_EQ(CFTCardNumber("4242-4242").formattedStringWithTrail(), "4242 4242 ");
  // Amex has a second group of six, so eight digits end in an open group without a trailing space,
  // and ten close it.
  EXPECT_EQ(CFTCardNumber("37828224").formattedStringWithTrail(), "3782 8224");
  EXPECT_EQ(CFTCardNumber("3782822463").formattedStringWithTrail(), "3782 822463 ");
}

TEST_F(Models, ExpiryCvvAndZipAreJudgedWhileTheyAreTyped) {
  // It is March 2026.
  const std::vector<std::tuple<std::string, std::string, bool, bool>> expiries{
      {"5", "05/", true, false},         {"1", "1", true, false},       {"13", "13/", false, false},
      {"00", "00/", true, false},        {"0326", "03/26", true, true}, {"02 / 26", "02/26", false, false},
      {"12/2030", "12/2030", true, true}};
  for (const auto& [text, shown, isPartial, isValid] : expiries) {
    const CFTCardExpiry expiry(text);
    EXPECT_EQ(std::tuple(expiry.formattedStringWithTrail(), expiry.isPartiallyValid(), expiry.isValid()),
              std::tuple(shown, isPartial, isValid));
  }
  // A card holds until the last minute of its month, here the 29th because 2028 is a leap year.
  EXPECT_EQ(CFTCardExpiry("02/28").expiryDate(), platform::toWallTime({2028, 2, 29, 23, 59}));
  EXPECT_THROW(CFTCardExpiry("1").string(), Exception);

  // The letter is dropped, which leaves the three digits that Visa takes.
  EXPECT_TRUE(CFTCardCVV("12a3").isValidWithType(CFTCardType::visa));
  EXPECT_FALSE(CFTCardCVV("123").isValidWithType(CFTCardType::amex));
  EXPECT_FALSE(CFTCardCVV("1234").isPartiallyValidWithType(CFTCardType::visa));
  EXPECT_FALSE(CFTCardZip("1234").isValid());
  EXPECT_FALSE(CFTCardZip("12345678901").isPartiallyValid());
  // Digits are taken in pairs: 0A and 1b convert, zz becomes 00, and the single C at the end
  // becomes 0C.
  EXPECT_EQ(dataFromHexString("0A1bzzC"), sim::hex("0A 1B 00 0C"));
}

TEST_F(Models, ArchivesKeepEverythingButTheVaultId) {
  const auto card = CFTCard::initWithUnencryptedNumber("4242 4242 4242 4242", 3, 2031, "123", "94110");
  card->vaultID = "v";
  const auto restored = CFTCard::initWithCoder(card->encodeWithCoder());
  // Equality ignores the vault ID, which the restored card lacks.
  EXPECT_TRUE(card->isEqualToCard(restored.get()));
  EXPECT_EQ(restored->decryptParameterDictionary({}, {}), card->decryptParameterDictionary({}, {}));
  // The month is padded to two digits and the year cut to two. first6() takes six characters of
  // the number as given, its space included, hence 4242 4.
  EXPECT_EQ(std::tuple(restored->expirationMonth, restored->expirationYear, restored->first6()),
            std::tuple("03", "31", "4242 4"));
  EXPECT_FALSE(restored->vaultID || card->copyWithZone()->vaultID);

  const auto charge =
      CFTCharge::initWithServerResponse(Value::Map{{"amount", 1050}, {"amount_refunded", 5}, {"token", "t"}});
  const CFTCharge again = CFTCharge::initWithCoder(charge.encodeWithCoder()).value();
  // Amounts arrive in cents: 1050 becomes 10.5 and 5 becomes 0.05. The response has no creation
  // time, so the present one stands in.
  EXPECT_EQ(std::tie(again.amount, again.amountRefunded, again.token, again.created),
            std::tuple(decimal("10.5"), decimal("0.05"), "t", platform::wallTime()));
}

TEST_F(Models, OpenSslDecryptsWhatIsEncrypted) {
  // Without the certificate among the resources there is no encryption object, so this check must
  // come before addResource().
  EXPECT_FALSE(CFTEncryption::init());
  const sim::RsaKeyPair keys;
  sandbox.addResource("corvaflint.der", keys.certificate());
  const CFTEncryption encryption = CFTEncryption::init().value();
  // The longest plain text is 116 bytes; one more yields nothing, and so does a key of 1536 bits.
  EXPECT_TRUE(encryption.encryptWithData(Bytes(116)));
  EXPECT_FALSE(encryption.encryptWithData(Bytes(117)));
  EXPECT_FALSE(CFTEncryption::initWithKey(sim::RsaKeyPair(1536).certificate())->encryptWithString("1"));

  const auto keyFile = sandbox.root() / "key.pem";
  ASSERT_TRUE(platform::writeFile(keyFile, asBytes(keys.privatePem())));
  const Value values =
      CFTCard::initWithUnencryptedNumber("4242424242424242", 1, 30, {}, {})->dictionaryData(keys.certificate()).value();
  const Bytes block = fromBase64(values["CFTKeyedCardNumber"].text().value()).value();
  // pkeyutl expects PKCS #1 v1.5 padding by default, so this proves the padding as well as the
  // key.
  EXPECT_EQ(sim::runCommand("openssl pkeyutl -decrypt -inkey " + keyFile.string(), asText(block)).output,
            "4242424242424242");
  EXPECT_TRUE(values["CFTKeyedCVV"].isNull());
}

TEST_F(Models, TheLogMasksCardNumbers) {
  // Logging is still off, so this text must not turn up among the lines below.
  printLog({"unheard"});
  CFTSessionManager::setLogging(true);
  // The parts are joined before masking, so a number split across two of them is still caught. Six
  // stars stand for the middle whatever the length, 13 or 19 digits, and the number that begins
  // with 1 is left whole.
  printLog({"4222222222222 60111111", "11111117 6212345678901234567 1234567890123456"});
  EXPECT_THAT(console.lines(),
              ElementsAre("CorvaFlint 422222******2222 601111******1117 621234******4567 1234567890123456"));
}

TEST_F(Models, SwipesBecomeCards) {
  // Bytes around the track are skipped when it is parsed, but the encrypted data keep the block
  // from its first byte: 02 ff 25 2a, then 4111 as 34 31 31 31.
  const auto shuttle = cardFromShuttle(asBytes("\x02\xFF%*4111********1111^DOE/JOHN  ^2912***?\x80")).value();
  EXPECT_EQ(
      std::tie(shuttle->encryptedSwipedCardNumber, shuttle->name, shuttle->expirationYear, shuttle->expirationMonth),
      std::tuple("4111********1111", "DOE JOHN", "29", "12"));
  EXPECT_THAT(shuttle->encryptedDataToString(), testing::StartsWith("02ff252a 34313131 "));
  // Nothing at all, a track cut off after the name, a single star in the number, and two tracks in
  // one block.
  for (const std::string_view bad :
       {"", "%*4111********1111^DOE", "%*4111*1111^A^2912", "%*4111****1111%*4111****1111^A^2912"}) {
    EXPECT_EQ(cardFromShuttle(asBytes(bad)).error().code, 489) << bad;
  }
  // The KSN is preceded by its length in hexadecimal: ten characters give A. In the next case FF
  // gives 2, and the absent first track is counted as zero before the four characters of ABCD.
  EXPECT_EQ(cardFromElement(Value::Map{{"encTracks", "AB"}}, "0123456789")->encryptedDataToString(), "A0123456789AB");
  EXPECT_EQ(cardFromEclipse(Value::Map{{"ksn", "FF"}, {"encTrack2", "ABCD"}}, false).value()->encryptedDataToString(),
            "2FF000004ABCD");
  EXPECT_EQ(cardFromEclipse(Value::Map{{"encTrack1", ""}, {"encTrack2", ""}}, false).error().code, 488);
}

TEST_F(Models, DisplayTextsAreCentredAndWrapped) {
  // A line has 21 columns: Approved leaves 13 free, so 6 go in front. One line of text gets two
  // line breaks above it, two or three lines get one. Errored: ends its line although the next
  // word would still fit, and a text of exactly 21 characters comes back unchanged.
  EXPECT_EQ(layOutForDisplay("Approved"), "\n\n      Approved");
  EXPECT_EQ(layOutForDisplay("Remove card and dip again"), "\n Remove card and dip\n        again");
  EXPECT_EQ(layOutForDisplay("Errored: Transaction Amount cannot be zero"),
            "\n      Errored:\n Transaction Amount\n   cannot be zero");
  EXPECT_EQ(layOutForDisplay("exactly one full line"), "exactly one full line");
}

TEST_F(Models, OnlyFilesOfAnotherVersionAreScheduled) {
  CFTMelvoServerConfig list;
  list.parseServerResponse(*platform::parseJson(
      R"({"mpi": {"version": "2", "files": ["m", 7]}, "config": {"a": {"version": "1", "files": ["a1"]}}})"));
  // A part the server does not list, such as b, asks for no update. The 7 among the files is no
  // text and is left out of the next result. Callers must tell no result from an empty list, since
  // a reader that reports only os gets the latter.
  EXPECT_EQ(list.updatesRequiredWithMelvoConfig({{"mpi", "2"}, {"a", "1"}, {"b", "1"}}), std::nullopt);
  EXPECT_EQ(list.updatesRequiredWithMelvoConfig({{"mpi", "1"}, {"a", "0"}}), (Urls{"a1", "m"}));
  EXPECT_EQ(list.updatesRequiredWithMelvoConfig({{"os", "1"}}), Urls{});
}

}  // namespace
}  // namespace tessaro::corvaflint
