// Runs one sale on one stack against simulated peers, shows it, and checks it against the gateway's ledger.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <span>

#include "sim/kit/sandbox.h"
#include "simulation/checkout.h"
#include "tessaro/core/text.h"
#include "tessaro/facade/tessaro.h"
#include "tessaro/platform/threads/run_loop.h"
#include "tessaro/platform/time/simulated_clock.h"

namespace till {
namespace {

using namespace tessaro;
using platform::RunLoop;

constexpr int kWentWrong = 1;
constexpr int kBadArguments = 2;
// In cents, so the largest sale is 9999.99. The help text and the error message print it from
// here.
constexpr std::int64_t kMostCents = 999'999;

struct Options {
  // Empty until an argument names a stack. `run` has to rule that out before `demonstrate`, which
  // dereferences it.
  std::optional<Stack> stack;
  std::int64_t cents = 1234;
  bool bankApproves = true;
  bool showsLog = false;
  bool showsHelp = false;
  bool listsStacks = false;
};

tl::unexpected<Error> problem(std::string text) { return fail("Demo", 0, std::move(text)); }

// Shifts the point two places and keeps both decimals: 1234 gives "12.34" and 5 gives "0.05".
std::string amountText(std::int64_t cents) { return Decimal::scaled(cents, -2).fixedText(2); }

void showHelp() {
  fmt::print(
      "Usage: scripts/demo [stack] [--amount 12.34] [--outcome approved|declined] [--log]\n\n"
      "Runs a card sale against a simulated reader and loopback HTTPS servers, on every stack or on one:\n");
  for (const Stack& stack : stacks()) fmt::print("  {:<12}{}\n", stack.name, stack.description);
  fmt::print(
      "\n  --amount    what to charge, from 0.01 to {}; 12.34 if not given\n"
      "  --outcome   what the customer's bank answers; approved if not given\n"
      "  --log       also show the libraries' log\n\n"
      "Times are those of the simulated clock. The exit status is 0 only if the application's result, the gateway's\n"
      "ledger and the signed report agree, 1 if a sale went wrong and 2 for a bad argument.\n",
      amountText(kMostCents));
}

// `.5` is refused for its leading point, `1.2.3` for its second one, and `-1` or `1e3` because
// more than digits is left once the points are gone. "12.34" becomes 1234.
Result<std::int64_t> parseAmount(std::string_view text) {
  // Digits with an optional point, as a till's keypad gives them: no sign and no exponent.
  const bool isPlain = !text.empty() && !text.starts_with('.') && isAllDigits(replaceAll(text, ".", "")) &&
                       std::ranges::count(text, '.') <= 1;
  const auto amount = isPlain ? Decimal::parse(text) : std::nullopt;
  const auto cents = amount ? amount->shifted(2).toInteger() : std::nullopt;
  // "0" passes the digit test and is refused only here, as is "10000", which comes to 1000000
  // cents.
  if (cents && *cents > 0 && *cents <= kMostCents) return *cents;
  return problem(fmt::format("--amount takes 0.01 to {}, not '{}'", amountText(kMostCents), text));
}

// Arguments that match no known option end up here too, so the message says "option" for a name
// with a leading dash.
Result<Stack> findStack(std::string_view name) {
  for (const Stack& stack : stacks()) {
    if (stack.name == name) return stack;
  }
  return problem(fmt::format("There is no {} '{}'", name.starts_with('-') ? "option" : "stack", name));
}

Result<Options> parseArguments(std::span<char*> arguments) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    // Moves the loop's own index on, so that the value is not parsed again as an argument.
    // Whatever follows is taken: `--amount --log` hands "--log" to `parseAmount`, which refuses
    // it.
    const auto value = [&]() -> Result<std::string_view> {
      if (++i < arguments.size()) return arguments[i];
      return problem(fmt::format("{} needs a value", argument));
    };
    if (argument == "--help" || argument == "-h") {
      options.showsHelp = true;
    } else if (argument == "--list") {
      options.listsStacks = true;
    } else if (argument == "--log") {
      options.showsLog = true;
    } else if (argument == "--amount") {
      const auto cents = value().and_then(parseAmount);
      if (!cents) return fail(cents.error());
      options.cents = *cents;
    } else if (argument == "--outcome") {
      const auto outcome = value();
      if (!outcome) return fail(outcome.error());
      if (*outcome != "approved" && *outcome != "declined") {
        return problem(fmt::format("--outcome takes approved or declined, not '{}'", *outcome));
      }
      options.bankApproves = *outcome == "approved";
    } else {
      const auto stack = findStack(argument);
      if (!stack) return fail(stack.error());
      // Checked after the lookup, so an unknown second name is reported as unknown and not as one
      // too many.
      if (options.stack) return problem("Name one stack, or none for all of them");
      options.stack = *stack;
    }
  }
  return options;
}

Display timedDisplay() {
  // `start` is fixed when the display is made, so the times count from the set-up of the stack.
  // Line breaks become slashes to keep a prompt of several lines on one row.
  return [start = platform::now()](std::string_view line) {
    fmt::print("  {:6.1f} s  {}\n", platform::toSeconds(platform::now() - start),
               replaceAll(trimmed(line), "\n", " / "));
  };
}

void showFields(std::string_view heading, const Value& fields) {
  fmt::print("\n  {}\n", heading);
  // A value that is not a map shows its heading alone.
  if (fields.map() == nullptr) return;
  for (const auto& [key, value] : *fields.map()) {
    fmt::print("    {:<22} {}\n", key, replaceAll(trimmed(value.description()), "\n", " "));
  }
}

/// What the result says was charged. The drivers write digits alone for minor units and a point for whole units.
std::optional<std::int64_t> chargedCents(const Value& details) {
  // `AuthorizedAmount` wins if both keys are there.
  const Value& amount = details.contains("AuthorizedAmount") ? details["AuthorizedAmount"] : details["TransAmount"];
  const auto text = amount.text();
  const auto number = text ? Decimal::parse(*text) : std::nullopt;
  if (!number) return std::nullopt;
  // "12.34" has a point and is shifted to 1234; "1234" has none and is already in cents. A bare
  // "12" therefore means 12 cents.
  return contains(*text, ".") ? number->shifted(2).toInteger() : number->toInteger();
}

// Prints the ledger before any check, so that a failed run still shows what was charged.
Result<> checkLedger(const sim::Shop& shop, const SaleResult& result, const Options& options) {
  const auto charges = shop.openCharges();
  fmt::print("\n  The gateway's ledger\n");
  for (const auto& charge : charges)
    fmt::print("    {} charged as {}\n", amountText(charge.minorUnits), charge.reference);
  if (charges.empty()) fmt::print("    nothing charged\n");

  if (result.isApproved != options.bankApproves) return problem("The result is not what the bank answered");
  // An approval without a readable amount fails here too, since an empty optional never equals a
  // number.
  if (result.isApproved && chargedCents(result.details) != options.cents) {
    return problem("The result names another amount than the sale's");
  }
  std::vector<sim::Shop::Charge> expected;
  if (result.isApproved) expected.push_back({result.reference, options.cents});
  // Compares number, references and amounts at once. After a decline `expected` is empty, so any
  // open charge is an error.
  if (charges != expected) return problem("The ledger does not match the result");
  return {};
}

Result<> checkReports(const sim::MakerServer& maker, const SaleResult& result) {
  const auto reports = maker.reports();
  for (const auto& report : reports) {
    showFields(fmt::format("Report at the maker's server, signature {}", report.verified ? "verified" : "WRONG"),
               report.data);
    // Comes after the report has been shown, so the one with the wrong signature is the last on
    // the screen.
    if (!report.verified) return problem("A report's signature is wrong");
  }
  // An approval needs exactly one report, while a declined sale may have one or none.
  if (result.isApproved && reports.size() != 1) return problem("The approval was not reported exactly once");
  if (reports.size() > 1) return problem("The sale was reported more than once");
  // Only a declined sale gets this far without a report.
  if (reports.empty()) return {};

  // A report carries the result, with some keys in lower case.
  const Value& data = reports.front().data;
  const Value& status = data.contains("Status") ? data["Status"] : data["status"];
  if (data["Reference"].text().value_or("") != result.reference) return problem("The report names another sale");
  // A report without a status passes, since some results have none. Otherwise "APPROVED" must go
  // with an approved result, and any other text with one that is not.
  if (!status.isNull() && (status.text() == "APPROVED") != result.isApproved) {
    return problem("The report's status is not the result's");
  }
  return {};
}

Result<> runSale(const Options& options) {
  const Display display = timedDisplay();
  const Checkout checkout = options.stack->setUp(display);
  Till& till = *checkout.till;
  if (auto opened = till.open(); !opened) return opened;

  display("Sale of " + amountText(options.cents));
  // Settles the bank's answer before the sale begins.
  checkout.shop->nextCustomer(options.bankApproves);
  if (auto begun = till.beginSale(options.cents); !begun) return begun;
  if (!RunLoop::runUntil([&] { return !till.results.empty(); }, 5min)) return problem("The sale never ended");
  // A copy, because the loop runs on below and another result added to the vector could move its
  // elements.
  const SaleResult result = till.results.front();
  display(result.isApproved ? "Approved" : "Not approved");

  // Reports and confirmations follow the result.
  RunLoop::runFor(30s);
  showFields("Result", result.details);
  // Checked only after the extra 30 seconds, so that a second, late result is caught as well.
  if (till.results.size() != 1) return problem("The sale ended more than once");
  if (auto ledger = checkLedger(*checkout.shop, result, options); !ledger) return ledger;
  if (!checkout.maker) {
    fmt::print("\n  No report: this stack does not go through the maker's server\n");
    return {};
  }
  return checkReports(*checkout.maker, result);
}

// The clock and the sandbox come first because `setUp` needs both. They stay in place until
// `runSale` has returned and its checkout is gone. As `setUp` may run once in a process, so may
// this.
int demonstrate(const Options& options) {
  platform::SimulatedClock::install();
  const sim::Sandbox sandbox;
  const sim::ConsoleCapture log;
  Tessaro::setLogMode(options.showsLog);
  fmt::print("== {}: {}\n\n", options.stack->name, options.stack->description);
  const Result<> outcome = runSale(options);
  // Printed before the verdict, so that the log is there for a failed sale too.
  if (options.showsLog) fmt::print("\n  Log\n{}", log.text());
  if (outcome) {
    fmt::print("\n  All agree.\n\n");
    return 0;
  }
  const Error& error = outcome.error();
  fmt::print("\n  WENT WRONG: {} ({} {})\n\n", error.description, error.domain, error.code);
  return kWentWrong;
}

// A bad argument wins over everything else, even `--help`, and `--list` wins over `--help`.
// Without a stack the help is shown, but the status is 2 unless help was asked for.
int run(std::span<char*> arguments) {
  const auto options = parseArguments(arguments);
  if (!options) {
    fmt::print(stderr, "{}. Try --help.\n", options.error().description);
    return kBadArguments;
  }
  if (options->listsStacks) {
    for (const Stack& stack : stacks()) fmt::print("{}\n", stack.name);
    return 0;
  }
  if (options->showsHelp || !options->stack) {
    showHelp();
    return options->showsHelp ? 0 : kBadArguments;
  }
  return demonstrate(*options);
}

}  // namespace
}  // namespace till

// Leaves out the program's name, so the span starts at the first argument.
int main(int argc, char** argv) { return till::run({argv + 1, argv + argc}); }
