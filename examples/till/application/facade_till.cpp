#include "application/facade_till.h"

#include <utility>

#include "tessaro/derarevi/model/errors.h"
#include "tessaro/platform/threads/run_loop.h"

namespace till {

using namespace tessaro;
using platform::RunLoop;

namespace {

constexpr std::string_view kDomain = "Till";

Result<> taken(const Result<bool>& request) {
  if (!request) return fail(request.error());
  if (!*request) return fail(kDomain, 1, "The library did not take the request");
  return {};
}

}  // namespace

FacadeTill::FacadeTill(std::string token, std::string serverUrl, Display display)
    : token_(std::move(token)), serverUrl_(std::move(serverUrl)), display_(std::move(display)) {}

Result<> FacadeTill::open() {
  display_("Fetching the merchant's configuration");
  facade_ = Tessaro::initwith(token_, serverUrl_, shared_from_this());
  if (auto started = awaitStep(facade_ != nullptr); !started) return started;
  return connectReader();
}

Result<> FacadeTill::connectReader() {
  std::vector<std::string> readers;
  const auto findsOne = [&] {
    readers = facade_->getPinpadList().value_or(std::vector<std::string>{});
    return !readers.empty();
  };
  if (!RunLoop::runUntil(findsOne, 1min)) return fail(kDomain, 2, "No card reader was found");

  display_("Connecting to " + readers.front());
  if (auto selected = taken(facade_->selectPinPad(readers.front())); !selected) return selected;
  stepWasUpdate_ = false;
  auto connected = awaitStep(facade_->connectPinPad());
  if (connected && stepWasUpdate_) {
    // With one gateway, the first attempt only checks the reader and updates the terminal.
    display_("The terminal is up to date");
    connected = awaitStep(facade_->connectPinPad());
  }
  if (!connected) return connected;
  // A reader that has just been connected may still be checking its configuration, and says no word when it is done.
  RunLoop::runFor(3s);
  return {};
}

void FacadeTill::TMSupdateComplete(const std::optional<Error>& error) {
  onMainLoop([this] { stepWasUpdate_ = true; });
  finishStep(error);
}

Result<> FacadeTill::beginSale(std::int64_t cents) {
  const std::string amount = std::to_string(cents);
  // CorvaFlint spells the key in lower case.
  const Value sale = Value::Map{{"Amount", amount}, {"amount", amount}, {"Tender", "Credit"}};
  auto begun = taken(facade_->processSale(sale));
  // DeraRevi takes no sale once the terminal's management update is overdue, until it has been updated.
  if (!begun && begun.error().domain == derarevi::ErrorDomain &&
      begun.error().code == static_cast<int>(derarevi::LibraryError::updateOverdue)) {
    display_("Updating the terminal");
    if (auto updated = awaitStep(facade_->TMSupdate()); !updated) return updated;
    begun = taken(facade_->processSale(sale));
  }
  return begun;
}

void FacadeTill::initialisCompleted(bool success, const std::optional<Error>& error) {
  finishStep(success || error ? error : Error{std::string(kDomain), 3, "The library did not start"});
}

void FacadeTill::transactionSaleCompleted(const Value& result) {
  // A failure has the single key "error". CorvaFlint writes "status" in lower case, and leaves it out of a chip sale.
  const Value& status = result.contains("Status") ? result["Status"] : result["status"];
  const bool isApproved = !result.contains("error") && (status.isNull() || status.text() == "APPROVED");
  onMainLoop([=, this] { results.push_back({isApproved, result["Reference"].text().value_or(""), result}); });
}

void FacadeTill::transactionMessageUpdate(const std::string& message) {
  onMainLoop([=, this] { display_("Prompt: " + message); });
}

void FacadeTill::verifySignature(bool /*flag*/) {
  onMainLoop([this] {
    display_("The operator accepts the signature");
    facade_->signatureVerified(true);
  });
}

void FacadeTill::voiceReferral(bool /*flag*/, const std::string& phone) {
  onMainLoop([=, this] {
    display_("The bank wants a call to " + phone + "; the operator declines");
    facade_->phoneReferral(false, std::nullopt);
  });
}

Result<> FacadeTill::awaitStep(const Result<bool>& request) {
  if (auto accepted = taken(request); !accepted) return accepted;
  stepOutcome_.reset();
  if (!RunLoop::runUntil([this] { return stepOutcome_.has_value(); }, 5min)) return fail(kDomain, 4, "No answer");
  return *stepOutcome_;
}

void FacadeTill::finishStep(const std::optional<Error>& error) {
  onMainLoop([=, this] { stepOutcome_ = error ? fail(*error) : Result<>{}; });
}

void FacadeTill::onMainLoop(std::function<void()> work) {
  RunLoop::main().post([self = shared_from_this(), work = std::move(work)] { work(); });
}

}  // namespace till
