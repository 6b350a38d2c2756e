// A till that is killed while it stores sales for later keeps every sale that it reported as stored.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <random>

#include "tessaro/platform/device/files.h"
#include "tests/derarevi/payments/fixture.h"

namespace tessaro::derarevi {
namespace {

/// How the till dies. Every choice that follows is drawn from the seed, so a case runs the same way each time.
struct Kill {
  unsigned seed;
  /// Otherwise the gateway refuses connections, so that sales are stored at once.
  bool gatewayIsSilent;
  /// Otherwise at a moment of simulated time, which may fall inside a sale or a resend of stored ones.
  bool rightAfterAReport;
};

void PrintTo(const Kill& kill, std::ostream* stream) { *stream << kill.seed; }

constexpr std::array kKills{
    Kill{1, true, false},  Kill{2, true, false},  Kill{3, true, false}, Kill{4, true, false},
    Kill{5, false, false}, Kill{6, false, false}, Kill{7, true, true},  Kill{8, false, true},
};

constexpr int kMostSales = 40;

std::string amountOfSale(int sale) { return std::to_string(101 + sale); }

/// The till that is killed. It writes the amount of each sale that the library reported as stored to `reports`, and
/// never returns.
class DoomedTill : public PaymentsTest {
 public:
  DoomedTill(const std::filesystem::path& documents, int reports, const Kill& kill)
      : reports_(reports), kill_(kill), random_(kill.seed) {
    platform::setDocumentsFolder(documents);
  }

  [[noreturn]] void run() {
    allowOffline();
    // Room for every sale that the till may make.
    shop.tms.configure({"OfflineTransactionVolumeLimits", fmt::format("{},100000", kMostSales)});
    open();
    if (HasFailure()) _exit(2);

    if (kill_.gatewayIsSilent) {
      shop.gateway().failAlways(Fault::ignoreRequest);
    } else {
      shop.gateway().setRefusing(true);
    }
    const int reportsBeforeTheKill = std::uniform_int_distribution(1, 6)(random_);
    platform::LoopThread killer("killer");
    platform::ScopedTimer kill;
    if (!kill_.rightAfterAReport) {
      const auto moment = std::chrono::milliseconds(std::uniform_int_distribution(0, 300'000)(random_));
      kill = killer.loop().postAfter(moment, [] { std::raise(SIGKILL); });
    }

    int reported = 0;
    for (int sale = 0; sale < kMostSales; ++sale) {
      const std::string amount = amountOfSale(sale);
      if (after(mobile()->processCashTransaction(amount, {})) == "cash approved") {
        const std::string line = amount + "\n";
        if (write(reports_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(3);
        if (kill_.rightAfterAReport && ++reported == reportsBeforeTheKill) std::raise(SIGKILL);
      }
      // Stored sales are resent in the pauses.
      runFor(std::chrono::milliseconds(std::uniform_int_distribution(0, 20'000)(random_)));
    }
    _exit(4);
  }

 private:
  void TestBody() override {}

  int reports_;
  Kill kill_;
  std::mt19937 random_;
};

/// The till again, started in the documents folder of the one that was killed.
class RestartedTill : public PaymentsTest {
 public:
  explicit RestartedTill(const std::filesystem::path& documents) { platform::setDocumentsFolder(documents); }

  /// The amounts of the sales that are waiting to be sent.
  std::vector<std::string> storedSales() {
    initialise();
    std::vector<std::string> amounts;
    for (const std::string& record : stored()) {
      if (record.starts_with("sale ") || record.starts_with("cash "))
        amounts.push_back(record.substr(record.rfind(' ') + 1));
    }
    return amounts;
  }

 private:
  void TestBody() override {}
};

std::size_t threadCount() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

std::vector<std::string> readLines(int file) {
  std::string text;
  std::array<char, 4096> buffer{};
  for (ssize_t got = 0; (got = read(file, buffer.data(), buffer.size())) > 0;) text.append(buffer.data(), got);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end = 0; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

class OfflineStoreKillTest : public testing::TestWithParam<Kill> {
 protected:
  sim::Sandbox sandbox;
};

INSTANTIATE_TEST_SUITE_P(Seeds, OfflineStoreKillTest, testing::ValuesIn(kKills), testing::PrintToStringParamName());

TEST_P(OfflineStoreKillTest, EverySaleReportedAsStoredIsThereOnRestart) {
  const std::filesystem::path documents = platform::documentsFolder();
  // A process with threads cannot fork safely.
  ASSERT_EQ(threadCount(), 1U);
  std::array<int, 2> pipe{};
  ASSERT_EQ(::pipe(pipe.data()), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe[0]);
    DoomedTill(documents, pipe[1], GetParam()).run();
  }
  close(pipe[1]);
  const std::vector<std::string> reported = readLines(pipe[0]);
  close(pipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the till ended by itself with " << status;
  ASSERT_FALSE(reported.empty()) << "the till died before it stored a sale";

  RestartedTill restarted(documents);
  const std::vector<std::string> stored = restarted.storedSales();
  for (const std::string& amount : reported) {
    EXPECT_EQ(std::ranges::count(stored, amount), 1) << "the sale of " << amount << " is lost or doubled";
  }
}

}  // namespace
}  // namespace tessaro::derarevi
