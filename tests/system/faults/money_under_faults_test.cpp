// Sales on every stack that the reader, the gateway or the operator breaks off at each step, checked against the
// gateway's ledger, with every log scanned for secrets.
#include <fmt/format.h>

#include "sim/kit/fixture.h"
#include "sim/ulmepay/gateway.h"
#include "simulation/checkout.h"
#include "tessaro/core/guarded.h"
#include "tessaro/core/text.h"
#include "tessaro/corvaflint/rest/session_manager.h"
#include "tessaro/facade/tessaro.h"
#include "tessaro/platform/device/system_log.h"
#include "tessaro/services/log_files.h"
#include "tessaro/uvomag/uvo_mag.h"

namespace tessaro {
namespace {

using sim::HttpsFault;
using sim::RequestFilter;
using Charge = sim::Shop::Charge;

// Amounts that no secret holds, one for each sale of a case.
constexpr std::int64_t kBeforeCents = 2500;
constexpr std::int64_t kFaultedCents = 1250;
constexpr std::int64_t kAfterCents = 999;

enum class Fault { unplugReader, cancel, cutRequest, ignoreRequest, cutReply, silentReply, refuseConnections };

/// The faults that the gateway's server plays for one request.
constexpr std::array kServerFaults{
    std::pair{Fault::cutRequest, HttpsFault::cutRequest},
    std::pair{Fault::ignoreRequest, HttpsFault::ignoreRequest},
    std::pair{Fault::cutReply, HttpsFault::cutReply},
    std::pair{Fault::silentReply, HttpsFault::silent},
};

/// When the fault strikes. The gateway's faults strike the request of their step.
enum class Step {
  started,      ///< The sale has just begun.
  authorising,  ///< The gateway has the authorisation request.
  answered,     ///< The reader has been sent something since, such as the gateway's answer for the card.
  confirming,   ///< The gateway has the request that follows the authorisation.
};

struct StackFaults {
  std::string_view stack;
  RequestFilter authorisation;
  RequestFilter confirmation;
  /// The delay that the shop gives each of the gateway's answers.
  platform::Duration pace{};
};

const std::vector<StackFaults>& stackFaults() {
  static const auto& all = *new std::vector<StackFaults>{
      {"derarevi",
       sim::bodyContains("<MessageType>Auth</MessageType>"),
       sim::bodyContains("<MessageType>Conf</MessageType>"),
       {}},
      {"corvaflint",
       sim::pathIs("/charges"),
       [](const sim::HttpsRequest& request) { return request.path.ends_with("/confirmation"); },
       {}},
      {"ulmepay", sim::UlmepayGateway::commandIs("cc:sale"), sim::UlmepayGateway::commandIs("adjust"), 300ms},
      {"maldora", sim::bodyContains("<card_present>"), sim::bodyContains("<emvdata_add>"), 300ms},
  };
  return all;
}

/// A case whose protocol gives no way to know or to take back the outcome, so the gateway may keep a charge that the
/// application was not told of, with the reason. Integrators need to hear of these.
struct Mark {
  std::string_view stack;
  Fault fault;
  Step step;
  std::string_view why;
};

constexpr std::string_view kGatewayNamesTheSale =
    "the gateway names the sale in its answer, and the answer is lost, so the library has no name to void";

constexpr std::array kMarks{
    Mark{"corvaflint", Fault::cutReply, Step::authorising, kGatewayNamesTheSale},
    Mark{"corvaflint", Fault::silentReply, Step::authorising, kGatewayNamesTheSale},
    Mark{"ulmepay", Fault::cutReply, Step::authorising, kGatewayNamesTheSale},
    Mark{"ulmepay", Fault::silentReply, Step::authorising, kGatewayNamesTheSale},
};

struct Case {
  const StackFaults* stack;
  Fault fault;
  Step step;
  const Mark* mark;
  bool logsToFile;
};

std::string_view faultName(Fault fault) {
  constexpr std::array names{"UnplugReader", "Cancel",      "CutRequest",       "IgnoreRequest",
                             "CutReply",     "SilentReply", "RefuseConnections"};
  return names.at(static_cast<std::size_t>(fault));
}

std::string_view stepName(Step step) {
  constexpr std::array names{"Started", "Authorising", "Answered", "Confirming"};
  return names.at(static_cast<std::size_t>(step));
}

void PrintTo(const Case& row, std::ostream* stream) {
  *stream << row.stack->stack << '_' << faultName(row.fault) << "At" << stepName(row.step);
}

std::vector<Case> cases() {
  std::vector<std::pair<Fault, Step>> faults;
  for (const Fault fault : {Fault::unplugReader, Fault::cancel}) {
    for (const Step step : {Step::started, Step::authorising, Step::answered, Step::confirming}) {
      faults.emplace_back(fault, step);
    }
  }
  for (const Fault fault :
       {Fault::cutRequest, Fault::ignoreRequest, Fault::cutReply, Fault::silentReply, Fault::refuseConnections}) {
    for (const Step step : {Step::authorising, Step::confirming}) faults.emplace_back(fault, step);
  }
  std::vector<Case> all;
  std::size_t count = 0;
  for (const StackFaults& stack : stackFaults()) {
    for (const auto& [fault, step] : faults) {
      const auto* marked = std::ranges::find_if(kMarks, [&](const Mark& mark) {
        return mark.stack == stack.stack && mark.fault == fault && mark.step == step;
      });
      const Mark* mark = marked == kMarks.end() ? nullptr : marked;
      all.push_back({&stack, fault, step, mark, (++count % 2) == 0});
    }
  }
  return all;
}

std::string caseName(const testing::TestParamInfo<Case>& info) {
  std::ostringstream name;
  PrintTo(info.param, &name);
  return name.str();
}

class MoneyUnderFaultsTest : public sim::SimulatedTest, public testing::WithParamInterface<Case> {
 protected:
  MoneyUnderFaultsTest() {
    Tessaro::setLogMode(true);
    Tessaro::setfilemode(GetParam().logsToFile);
    corvaflint::CFTSessionManager::setLogging(true);
    uvomag::uvoMag::enableLogging(true);
    platform::system_log::setSink(
        [lines = systemLog_](std::string_view line) { lines->with([&](auto& all) { all.emplace_back(line); }); });

    const std::vector<till::Stack> stacks = till::stacks();
    const auto stack = std::ranges::find(stacks, GetParam().stack->stack, &till::Stack::name);
    checkout_ = stack->setUp([this](std::string_view line) { shown_.emplace_back(line); });
  }

  ~MoneyUnderFaultsTest() override {
    platform::system_log::setSink({});
    if (HasFailure()) {
      for (const std::string& line : shown_) std::cerr << "Shown: " << line << '\n';
      for (const till::SaleResult& result : results()) std::cerr << "Told: " << result.details.description() << '\n';
      for (const sim::HttpsRequest& request : gateway().requests()) {
        std::cerr << "Gateway got: " << request.method << ' ' << request.target << ' ' << request.body << '\n';
      }
    }
  }

  till::Till& till() const { return *checkout_.till; }
  sim::Shop& shop() const { return *checkout_.shop; }
  sim::HttpsServer& gateway() const { return checkout_.shop->gateway(); }
  const std::vector<till::SaleResult>& results() const { return checkout_.till->results; }

  /// Runs a sale that nothing disturbs, which must be approved.
  void sell(std::int64_t cents) {
    const std::size_t before = results().size();
    shop().nextCustomer(true);
    ASSERT_TRUE(till().beginSale(cents));
    ASSERT_TRUE(runUntil([&] { return results().size() > before; }, 10min));
    EXPECT_TRUE(results().back().isApproved) << results().back().details.description();
    awaitReady();
  }

  /// Reports and confirmations follow a result, and some readers take a while to be ready again.
  static void awaitReady() { runFor(30s); }

  /// The gateway answers everything again, at its usual pace.
  void mendGateway() const {
    gateway().clearScript();
    gateway().setRefusing(false);
    if (GetParam().stack->pace > 0s) gateway().delayAlways(GetParam().stack->pace);
  }

  /// Makes the request of the case's step meet its fault, keeping the pace of the others.
  void scriptGateway(HttpsFault fault) const {
    const StackFaults& stack = *GetParam().stack;
    gateway().clearScript();
    gateway().failNext(fault, GetParam().step == Step::authorising ? stack.authorisation : stack.confirmation);
    if (stack.pace > 0s) gateway().delayAlways(stack.pace);
  }

  /// False if the sale ended before it got there.
  [[nodiscard]] bool reach(Step step) const {
    if (step == Step::started) return true;
    const RequestFilter& request =
        step == Step::confirming ? GetParam().stack->confirmation : GetParam().stack->authorisation;
    const std::size_t before = gateway().requestCount(request);
    if (!runUntil([&] { return gateway().requestCount(request) > before; }, 5min)) return false;
    if (step != Step::answered) return true;
    const std::size_t commands = shop().readerCommandCount();
    return runUntil([&] { return shop().readerCommandCount() > commands; }, 5min);
  }

  /// Every log that the libraries wrote to, in capitals.
  std::string allLogs() const {
    std::string text = console.text();
    for (const std::string& line : systemLog_->get()) text += line + '\n';
    for (const std::string& name : FileControl::getfileList("logs"))
      text += FileControl::readFile("logs", name).value_or("");
    return toUpper(text);
  }

  till::Checkout checkout_;
  std::vector<std::string> shown_;

 private:
  std::shared_ptr<Guarded<std::vector<std::string>>> systemLog_ = std::make_shared<Guarded<std::vector<std::string>>>();
};

INSTANTIATE_TEST_SUITE_P(AllStacks, MoneyUnderFaultsTest, testing::ValuesIn(cases()), caseName);

TEST_P(MoneyUnderFaultsTest, LedgerAgreesAndNoLogHoldsASecret) {
  const Case& row = GetParam();
  ASSERT_TRUE(till().open());
  sell(kBeforeCents);
  ASSERT_EQ(results().size(), 1U);

  const auto* serverFault = std::ranges::find(kServerFaults, row.fault, &std::pair<Fault, HttpsFault>::first);
  if (serverFault != kServerFaults.end()) scriptGateway(serverFault->second);
  if (row.fault == Fault::refuseConnections && row.step == Step::authorising) gateway().setRefusing(true);
  shop().nextCustomer(true);
  ASSERT_TRUE(till().beginSale(kFaultedCents));
  // Refused connections leave no request to wait for.
  const bool refusedFromTheStart = row.fault == Fault::refuseConnections && row.step == Step::authorising;
  ASSERT_TRUE(refusedFromTheStart || reach(row.step)) << "the sale ended first";
  if (row.fault == Fault::refuseConnections && row.step == Step::confirming) gateway().setRefusing(true);
  if (row.fault == Fault::unplugReader) shop().unplugReader();
  if (row.fault == Fault::cancel) till().cancelSale();
  ASSERT_TRUE(runUntil([&] { return results().size() == 2; }, 10min)) << "the faulted sale never ended";
  awaitReady();

  mendGateway();
  if (row.fault == Fault::unplugReader) {
    shop().plugInReader();
    ASSERT_TRUE(till().connectReader());
  }
  sell(kAfterCents);
  // Long enough for whatever a stack queued to reach the gateway.
  runFor(30min);
  ASSERT_EQ(results().size(), 3U) << "a sale ended twice";

  const std::vector<Charge> open = shop().openCharges();
  const std::array cents{kBeforeCents, kFaultedCents, kAfterCents};
  std::vector<Charge> reported;
  for (std::size_t i = 0; i < results().size(); ++i) {
    if (results()[i].isApproved) reported.push_back({results()[i].reference, cents.at(i)});
  }
  for (const Charge& charge : reported) {
    EXPECT_EQ(std::ranges::count(open, charge), 1) << "approved but not held once: " << charge.reference;
  }
  for (const std::int64_t amount : cents) {
    EXPECT_LE(std::ranges::count(open, amount, &Charge::minorUnits), 1) << "charged twice: " << amount;
  }
  std::vector<Charge> untold;
  std::ranges::copy_if(open, std::back_inserter(untold),
                       [&](const Charge& charge) { return std::ranges::count(reported, charge) == 0; });
  if (row.mark == nullptr) {
    EXPECT_TRUE(untold.empty()) << "the gateway keeps a charge of " << untold.front().minorUnits
                                << " that the application was not told of, as " << untold.front().reference;
  } else {
    EXPECT_THAT(untold, testing::ElementsAre(testing::Field(&Charge::minorUnits, kFaultedCents))) << row.mark->why;
  }

  const std::string logs = allLogs();
  // The facade's stacks write their own lines to a file in file mode; so the scan below has something to read.
  const bool isBehindTheFacade = checkout_.maker != nullptr;
  EXPECT_EQ(!FileControl::getfileList("logs").empty(), isBehindTheFacade && row.logsToFile);
  EXPECT_EQ(contains(logs, "LIBRARY:"), isBehindTheFacade);
  ASSERT_FALSE(shop().secrets().empty());
  for (const std::string& secret : shop().secrets()) {
    // A short secret, such as a four-digit PIN, can occur by chance; as a value it may not.
    const std::string upper = toUpper(secret);
    for (const std::string& form :
         secret.size() >= 6 ? std::vector{upper} : std::vector{"=" + upper, "\"" + upper + "\"", ": " + upper}) {
      EXPECT_FALSE(contains(logs, form)) << "a log holds " << form;
    }
  }
}

}  // namespace
}  // namespace tessaro
