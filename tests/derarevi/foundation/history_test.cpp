/*
 * Queries the transaction history of a simulated SOAP service and checks the parsed rows, the
 * calls made on the way and the error codes. A test starts a query on the shared history object
 * with the recorder as delegate; the callback stores the result and its code, and outcome waits
 * for that code and expects exactly one. fetch does this for a list of transactions and first
 * clears the recorded requests, so that methods then names the calls of that fetch alone. The
 * store must be open and the endpoint and credentials saved before the history object is asked
 * for.
 */
#include "fixture.h"
#include "sim/derarevi/web_service.h"
#include "tessaro/derarevi/model/endpoints.h"
#include "tessaro/derarevi/soap/transaction_history.h"

namespace tessaro::derarevi {
namespace {

using Service = sim::DeraReviWebService;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The day comes first in these dates, so the period runs from 1 March to 1 April. That is exactly
// 31 days, the longest period accepted; one second more is refused.
constexpr std::string_view kFrom = "01/03/2018 00:00:00";
constexpr std::string_view kTo = "01/04/2018 00:00:00";
constexpr std::string_view kRow = "g,2018-03-02-10-00-00,USD,840,12.50,0010,2018-03-02-05-00-00";

struct Recorder : SOAPDelegate {
  void retrievedTransactions(Result<std::vector<SOAPTransaction>> result) override { note(transactions, result); }
  void retrievedTransactionStatistics(Result<std::vector<SOAPTransactionStatistics>> result) override {
    note(statistics, result);
  }
  void retrievedTransaction(Result<SOAPExtendedTransaction> result) override { note(transaction, result); }

  template <typename T>
  void note(T& kept, const Result<T>& result) {
    // The value is stored under the same lock and before the code is added, so whoever sees the
    // code also sees its value. A failure resets the value to an empty one, so nothing from an
    // earlier query is left behind.
    codes.with([&](std::vector<int>& all) {
      kept = result.value_or(T{});
      all.push_back(errorCode(result));
    });
  }

  Guarded<std::vector<int>> codes;
  std::vector<SOAPTransaction> transactions;
  std::vector<SOAPTransactionStatistics> statistics;
  SOAPExtendedTransaction transaction;
};

class History : public OpenStoreTest {
 protected:
  History() {
    setEndpoints({.liveWebService = service.url(), .webServiceNamespace = "urn:merchant"});
    service.setResult("GetTransactions", std::string(kRow));
    Properties properties;
    EXPECT_TRUE(properties.setSOAPUsername(Service::kServiceUser) &&
                properties.setSOAPPassword(Service::kServicePassword) &&
                properties.setLiveVovEZAUsername(Service::kWebUser) &&
                properties.setLiveVovEZAPassword(Service::kWebPassword) && properties.saveInternalProperties(true));
  }
  // Runs before the members and the base class are destroyed, so the history object is gone before
  // the service and the store.
  ~History() override { SOAPTransactionHistory::dispose(); }

  static auto history() { return SOAPTransactionHistory::sharedInstance(); }

  /// The code of the one callback that is due.
  int outcome() {
    EXPECT_TRUE(runUntil([&] { return !recorder->codes.get().empty(); }, 5min));
    // Gives a second callback the time to arrive, so that the count below would catch it.
    settle();
    const auto codes = recorder->codes.exchange({});
    EXPECT_EQ(codes.size(), 1);
    return codes.at(0);
  }

  int fetch() {
    service.server().clearRequests();
    history()->getTransactionsFromDate(kFrom, kTo, recorder);
    return outcome();
  }

  Texts methods() const {
    Texts names;
    for (const auto& call : service.calls()) names.push_back(call.method);
    return names;
  }

  Service service;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(History, LogsOnAndFetchesEveryRowExactly) {
  Texts rows;
  for (int i = 0; i < 2000; ++i) {
    // The ampersand needs escaping in XML, the é needs the right encoding, and the .07 would show
    // up an amount that went through binary fractions.
    rows.push_back(fmt::format("R&D-é{0},2018-03-02-10-00-00,USD,840,{0}.07,0010,2018-03-02-05-00-00", i));
  }
  service.setResult("GetTransactions", join(rows, "|"));
  ASSERT_EQ(fetch(), 0);

  ASSERT_EQ(recorder->transactions.size(), 2000);
  for (int i = 0; const auto& transaction : recorder->transactions) {
    ASSERT_EQ(transaction.guid, fmt::format("R&D-é{}", i));
    // The index moves on here, after the guid was compared with the same value. Row 12 has the
    // amount 12.07, which is 1207 scaled by -2.
    ASSERT_EQ(transaction.amount, Decimal::scaled(100 * i++ + 7, -2));
  }
  EXPECT_EQ(recorder->transactions[0].dateAndTimeUtc, "02/03/2018 10:00:00");
  EXPECT_EQ(recorder->transactions[0].dateAndTimeLocal, "02/03/2018 05:00:00");

  EXPECT_THAT(methods(), ElementsAre("LogOn", "GetTransactions"));
  EXPECT_EQ(service.calls()[1].arguments,
            (std::map<std::string, std::string>{
                {"FromUtc", "2018-03-01-00-00-00"}, {"ToUtc", "2018-04-01-00-00-00"}, {"NewSearch", "true"}}));
  // xmllint prints nothing for a well-formed document, so an empty output is the pass.
  for (const auto& request : service.server().requests()) {
    EXPECT_EQ(sim::runCommand("xmllint --noout - 2>&1", request.body).output, "");
    EXPECT_EQ(request.headers.find("SOAPAction"), std::nullopt);
  }
}

TEST_F(History, ReadsStatisticsAndOneQuotedTransaction) {
  // The second record has a letter where the first has a number, and no amount. It is still
  // accepted, and the empty amount is reported as absent, not as zero.
  service.setResult("GetTransactionsStats", "1,2,3,USD,840,17,1234.56|x,0,0,GBP,826,1,");
  history()->getTransactionsStatisticsFromDate(kFrom, kTo, recorder);
  ASSERT_EQ(outcome(), 0);
  ASSERT_EQ(recorder->statistics.size(), 2);
  EXPECT_EQ(recorder->statistics[0].transactionTypeID, 3);
  EXPECT_EQ(recorder->statistics[0].amountForGroup, Decimal::scaled(123456, -2));
  EXPECT_EQ(recorder->statistics[1].resultID, 0);
  EXPECT_EQ(recorder->statistics[1].amountForGroup, std::nullopt);
  EXPECT_THAT(service.server().requests().back().body, HasSubstr(R"(arrayType="soap1:ArrayOfString[3]")"));

  // A single transaction is one record of comma-separated fields with quoting; what follows the
  // line break is ignored.
  service.setResult("GetTransaction", R"(g,2018-03-02-10-00-00,USD,840,12.50,0010,6,7,8,"a ""big"", red|one",)"
                                      "10,11,12,2.5,3012,TRUE,no,2018-03-02-05-00-00\r\nanother,record");
  history()->getTransactionTransactionDate("02/03/2018 10:00:00", "g", recorder);
  ASSERT_EQ(outcome(), 0);
  const auto& one = recorder->transaction;
  // The outer quotes are removed while the doubled ones inside stay doubled, and neither the comma
  // nor the bar splits the field.
  EXPECT_EQ(one.userReference, R"(a ""big"", red|one)");
  EXPECT_THAT((std::vector{one.resultID, one.stateID, one.settlementStateID, one.cardSchemeID, one.cardTypeID,
                           one.transactionTypeID}),
              ElementsAre(6, 7, 8, 10, 11, 12));
  EXPECT_EQ(one.amountRefunded, Decimal::scaled(25, -1));
  EXPECT_TRUE(one.refundable);
  EXPECT_FALSE(one.voidable);
  EXPECT_EQ(service.calls().back().arguments.at("DateTimeUtc"), "2018-03-02-10-00-00");
}

TEST_F(History, KeepsItsSessionAliveOrStartsANewOne) {
  const auto callsAfter = [&](platform::Duration idle) {
    runFor(idle);
    EXPECT_EQ(fetch(), 0);
    return methods();
  };
  EXPECT_THAT(callsAfter(0s), ElementsAre("LogOn", "GetTransactions"));
  // Just under 14 idle minutes the session is used unchecked, at 14 it is first confirmed with
  // IsLoggedOn, and after 16 it is replaced without asking.
  EXPECT_THAT(callsAfter(14min - 1s), ElementsAre("GetTransactions"));
  EXPECT_THAT(callsAfter(14min), ElementsAre("IsLoggedOn", "GetTransactions"));
  EXPECT_THAT(callsAfter(16min), ElementsAre("LogOn", "GetTransactions"));
  service.endSession();
  EXPECT_THAT(callsAfter(14min), ElementsAre("IsLoggedOn", "LogOn", "GetTransactions"));

  service.endSession();
  runFor(14min);
  // The refusal is tied to the logon request, so the IsLoggedOn before it still gets its normal
  // answer.
  service.server().answerNext(Service::refusal("LogOnLocked"), sim::bodyContains(">LogOn<"));
  EXPECT_EQ(fetch(), 170005);
  // The refused logon did not count as activity: the session is checked again although no time has
  // passed.
  EXPECT_THAT(callsAfter(0s), ElementsAre("IsLoggedOn", "LogOn", "GetTransactions"));
}

TEST_F(History, EveryFailureEndsInOneCallback) {
  // Logs on first, so that the prepared replies below meet the query itself and not the logon.
  ASSERT_EQ(fetch(), 0);
  const std::pair<sim::HttpsReply, int> replies[]{
      {{.body = "garbage"}, 170007},
      {{.body = "\xFF\xFE"}, 170007},
      {sim::errorPage(500), 3005},
      {Service::refusal("New"), 170000},
      {{.fault = sim::HttpsFault::silent}, 3003},
  };
  for (const auto& [reply, code] : replies) {
    service.server().answerNext(reply);
    EXPECT_EQ(fetch(), code);
    service.server().answerNext(reply);
    history()->getTransactionsStatisticsFromDate(kFrom, kTo, recorder);
    EXPECT_EQ(outcome(), code);
  }
  // One bad row spoils the whole list: a good row followed by a short one, or a month of 13, gives
  // an error and no partial result.
  for (const auto& result : Texts{"", std::string(kRow) + "|g,short", replaceAll(kRow, "03-02", "13-02")}) {
    service.setResult("GetTransactions", result);
    EXPECT_EQ(fetch(), 170007) << result;
  }
}

TEST_F(History, NewCredentialsEndTheSessionButNotARequestUnderWay) {
  service.server().delayNext(10s, sim::bodyContains("GetTransactions"));
  history()->getTransactionsFromDate(kFrom, kTo, recorder);
  // After one second the request is still waiting for its delayed answer, so the password changes
  // while it is under way.
  runFor(1s);
  Properties properties;
  ASSERT_OK(properties.setLiveVovEZAPassword("Another-Pass1"));
  ASSERT_OK(properties.save());
  EXPECT_EQ(outcome(), 0);

  EXPECT_EQ(fetch(), 170002);
  // The first request after the change carries no cookie, so the old session was dropped and not
  // offered again.
  EXPECT_EQ(service.server().requests().at(0).headers.find("Cookie"), std::nullopt);

  // Only the live credentials were set, so leaving live mode makes the history object itself
  // unavailable; the exception comes from asking for it, before any query.
  setLiveMode(false);
  EXPECT_EQ(reasonThrownBy(history), "VovEZA Username or/and Password not set");
  ASSERT_OK(properties.setSOAPPassword(""));
  ASSERT_OK(properties.saveInternalProperties(false));
  EXPECT_EQ(reasonThrownBy(history), "Transaction history not supported");
}

TEST_F(History, RefusesBadArgumentsBeforeSendingAnything) {
  const auto period = [&](OptionalTextView from, OptionalTextView to) {
    return reasonThrownBy([&] { history()->getTransactionsFromDate(from, to, recorder); });
  };
  EXPECT_EQ(period(std::nullopt, kTo), "fromDate should not be null");
  EXPECT_EQ(period(kTo, kFrom), "fromDate should be before toDate");
  EXPECT_EQ(period(kTo, kTo), "fromDate and toDate should be different");
  EXPECT_THAT(period(kFrom, "01/04/2018 00:00:01"), HasSubstr("longer than 31 days"));
  EXPECT_EQ(period("2018-03-01 00:00:00", kTo),
            R"(Date string must be in "dd/MM/yyyy HH:mm:ss" format, could not parse: 2018-03-01 00:00:00)");
  EXPECT_EQ(reasonThrownBy([&] { history()->getTransactionTransactionDate(kTo, std::nullopt, recorder); }),
            "guid should not be null");
  // Bad arguments are thrown at the caller and not reported to the recorder. The pause lets a
  // request sent by mistake show up in the list.
  settle();
  EXPECT_THAT(methods(), ElementsAre());
}

}  // namespace
}  // namespace tessaro::derarevi
