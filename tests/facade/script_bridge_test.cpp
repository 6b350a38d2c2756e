/*
 * Runs the bridge between a page's script and the facade, with a script that records the functions
 * called on it and drivers that record their requests. Requests travel from the bridge to the
 * driver, and callbacks travel back as script calls with text arguments. A driver exists only
 * after initframework and a settle, because the configuration is fetched first. Refusals of a
 * driver go to the log and not to the script.
 */
#include "tessaro/facade/script_bridge.h"

#include "facade_fixture.h"
#include "tessaro/core/text.h"

namespace tessaro {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct RecordingScript : ScriptContext {
  // Demands at least one argument even for callbacks that carry nothing. Such a call passes one
  // empty text, which joins to "name()".
  void call(std::string_view function, const std::vector<std::string>& arguments) override {
    EXPECT_THAT(arguments, Not(IsEmpty()));
    calls.push_back(fmt::format("{}({})", function, join(arguments, "|")));
  }

  std::vector<std::string> calls;
};

class Bridge : public FacadeFixture {
 protected:
  // The driver appears once the fetch has been settled; at(0) throws if the start-up made none.
  RecordingDriver& start() {
    bridge.initframework("tok1");
    settle();
    return *drivers.at(0);
  }

  // Empties the list as it reads it, so each check covers just the calls since the previous one.
  std::vector<std::string> takeScriptCalls() const { return std::exchange(script->calls, {}); }

  // Must be declared before bridge, whose initialiser uses it.
  const std::shared_ptr<RecordingScript> script = std::make_shared<RecordingScript>();
  DravixiOSBridge bridge{script, table};
};

TEST_F(Bridge, InitialisesListsAndSells) {
  Tessaro::setLogMode(true);
  RecordingDriver& driver = start();
  bridge.getpinpads();
  bridge.processsale(R"({"Amount": "12.34"})");
  // The blank inside "NOT Voided" is gone when the text reaches the script, as the expected
  // "NOTVoided" shows.
  driver.application().transactionSaleCompleted(Value::Map{{"Status", "APPROVED"}, {"Voided", "NOT Voided"}});
  driver.application().transactionSaleCompleted(Value::Map{{"error", "5076"}});

  EXPECT_THAT(driver.calls, ElementsAre(R"(sale {"Amount":"12.34"})"));
  EXPECT_THAT(
      takeScriptCalls(),
      ElementsAre(R"(OninitCompleted({"ready":"true","error":"0"}))", R"(OngetPinpadCompleted({"list":[A200,M-10]}))",
                  R"(OntransactionSaleCompleted({"Status":"APPROVED","Voided":"NOTVoided"}))",
                  R"(OntransactionSaleCompleted({"error":"5076"}))"));
  EXPECT_THAT(console.text(), Not(HasSubstr("tok1")));
}

TEST_F(Bridge, WorksWithoutAFacadeOrADriver) {
  // An empty token starts nothing and brings no callback. The sale and the connection are then
  // dropped silently, but a request for the list is still answered, with an empty one.
  bridge.initframework("");
  bridge.processsale("{}");
  bridge.connectpinpad();
  bridge.getpinpads();
  bridge.initframework("wrong token");
  settle();
  bridge.getpinpads();
  EXPECT_THAT(takeScriptCalls(),
              ElementsAre(R"(OngetPinpadCompleted({"list":[]}))", R"(OninitCompleted({"ready":"false","error":"-1"}))",
                          R"(OngetPinpadCompleted({"list":[]}))"));
}

TEST_F(Bridge, PassesOnTheScriptsRequestsAndKeepsRefusalsFromIt) {
  RecordingDriver& driver = start();
  takeScriptCalls();
  driver.answer = fail("DeraReviMobile", 1008);
  bridge.selectpinpad("A200");
  bridge.connectpinpad();
  bridge.tmsupdate();
  // Text that cannot be parsed still reaches the driver, as a null request.
  bridge.processsale("not JSON");
  bridge.processauthorize("{}");
  bridge.processcapture("{}");
  // An empty void request does not get as far as the driver: in the expected list the return
  // follows directly on the capture.
  bridge.processvoid("{}");
  bridge.processreturn("{}");
  bridge.phonereferral(R"({"result": "true", "authcode": "A1"})");
  // The result must be the text "true". A JSON boolean counts as a refusal, and a missing code is
  // passed on as absent.
  bridge.phonereferral(R"({"result": true})");
  bridge.signatureverified("true");
  bridge.signatureverified("TRUE");
  bridge.confirmcardinforesult("true");

  EXPECT_THAT(driver.calls,
              ElementsAre("select A200", "connect", "update", "sale null", "authorise {}", "capture {}", "return {}",
                          "referral true A1", "referral false none", "signature true", "signature false", "card true"));
  EXPECT_THAT(takeScriptCalls(), IsEmpty());
  EXPECT_THAT(console.text(), HasSubstr("DeraReviMobile 1008"));
}

TEST_F(Bridge, CallsTheScriptsFunctionForEachCallback) {
  TessaroDelegate& application = start().application();
  takeScriptCalls();
  const Value result = Value::Map{};
  application.PinpadconnectionComplete(std::nullopt);
  application.PinpadconnectionComplete(Error{"Any", 4006});
  // An error with code 0 counts as success, so the script gets an empty argument, just as it does
  // without an error.
  application.TMSupdateComplete(Error{"Any", 0});
  application.transAuthorizationCompleted(result);
  application.transactionReturnCompleted(result);
  application.transactionCaptureCompleted(result);
  application.transactionVoidCompleted(result);
  application.verifySignature(true);
  application.voiceReferral(false, "0123 456");
  application.Pinpadattached();
  // Makes no script call: the next entry in the expected list belongs to the message below.
  application.Pinpaddisattached();
  application.transactionMessageUpdate("Insert card");

  EXPECT_THAT(
      takeScriptCalls(),
      ElementsAre("OnpinPadConnectionCompleted()", R"(OnpinPadConnectionCompleted({"ERROR":"4006"}))",
                  "OnTMSupdateCompleted()", "OntransAuthorizationCompleted({})", "OntransactionReturnCompleted({})",
                  "OntransactionCaptureCompleted({})", "OnverifySignature(true)", "OnvoiceRefferal(false|0123 456)",
                  "OnPinpadattached()", "OntransactionMessageUpdate(Insert card)"));
  EXPECT_EQ(dynamic_cast<CardConfirmationDelegate*>(&application), nullptr);
  EXPECT_EQ(dynamic_cast<ApplicationChoiceDelegate*>(&application), nullptr);
}

}  // namespace
}  // namespace tessaro
