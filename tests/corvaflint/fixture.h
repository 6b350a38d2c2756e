// A session with the simulated gateway, and a client of `CFTReader` that writes down what it hears.
#pragma once

#include <gmock/gmock.h>

#include <algorithm>

#include "sim/corvaflint/gateway.h"
#include "sim/kit/fixture.h"
#include "tessaro/corvaflint/readers/reader.h"
#include "tessaro/corvaflint/rest/session_manager.h"

namespace tessaro::corvaflint {

using Gateway = sim::CorvaFlintGateway;
using Message = CFTEMVMessage;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;

inline Decimal decimal(std::string_view text) { return Decimal::parse(text).value(); }

// Installs the simulated gateway and gives the session its tokens before each test body runs.
class GatewayTest : public sim::SimulatedTest {
 protected:
  GatewayTest() {
    gateway.install();
    // Logging is on so that the destructor's check has something to search: no test may leave the
    // API key in the console.
    CFTSessionManager::setLogging(true);
    session.setApiToken(std::string(Gateway::kApiKey), std::string(Gateway::kAccountToken), {});
    runFor(1s);
  }
  ~GatewayTest() override { EXPECT_THAT(console.text(), Not(HasSubstr(Gateway::kApiKey))); }

  // Counts requests for one action since the test began; nothing here resets it.
  std::size_t count(std::string action) { return gateway.https().requestCount(Gateway::action(std::move(action))); }

  Gateway gateway;
  // One instance serves all tests in the process, so the constructor sets its tokens anew each
  // time.
  CFTSessionManager& session = CFTSessionManager::sharedInstance();
};

// Records the callbacks for later checks and accepts or refuses cards by itself, so a test need
// not step in during a sale.
struct Client : CFTReaderDelegate {
  struct Outcome {
    std::optional<CFTCharge> charge;
    std::optional<Error> error;
    /// The first prompt after it.
    std::optional<Message> followedBy;
  };
  struct Swipe {
    CardPointer card;
    std::optional<Error> error;
  };

  void emvTransactionResult(const std::optional<CFTCharge>& charge, bool, const std::optional<Error>& error) override {
    outcomes.push_back({charge, error});
  }
  void emvMessage(Message message) override {
    messages.push_back(message);
    // Ties only the first prompt to the latest outcome; later prompts leave it as it is.
    if (!outcomes.empty() && !outcomes.back().followedBy) outcomes.back().followedBy = message;
  }
  // Answers from inside the callback, so `reader` must be set before a card can arrive.
  void emvCardResponse(const Value& card) override {
    shownCard = card;
    reader->emvProcessTransaction(acceptsCards);
  }
  void emvErrorResponse(const Error& error) override { errors.push_back(error); }
  void readerCardResponse(const CardPointer& card, const std::optional<Error>& error) override {
    swipes.push_back({card, error});
  }
  void readerIsConnected(bool isConnected, const std::optional<Error>& error) override {
    // A disconnection does not lower the count. To wait for a new connection, compare with the
    // number before.
    connections += isConnected ? 1 : 0;
    // Shares the list with `emvErrorResponse`, so an entry does not tell which callback brought
    // it.
    if (error) errors.push_back(*error);
  }
  void readerIsAttached() override { ++probes; }
  void readerNotDetected() override { wasNotDetected = true; }
  void readerIsUpdating() override { isUpdating = true; }

  bool heard(Message message) const { return std::ranges::count(messages, message) > 0; }

  // Not owned: the fixture holds the reader and sets this in `open`.
  CFTReader* reader = nullptr;
  bool acceptsCards = true;
  std::vector<Outcome> outcomes;
  std::vector<Message> messages;
  std::vector<Swipe> swipes;
  std::vector<Error> errors;
  Value shownCard;
  int connections = 0;
  int probes = 0;
  bool wasNotDetected = false;
  bool isUpdating = false;
};

class ReaderTest : public GatewayTest {
 protected:
  void open(ReaderCode code) {
    reader = CFTReader::initWithReader(code);
    // Set before the delegate is attached, so that no callback finds it null.
    client->reader = reader.get();
    reader->setDelegate(client);
  }
  /// A fixture that owns the jack calls this before the jack goes.
  void close() {
    // The check allows a test that never opened a reader, or closed it already.
    if (reader) reader->destroy();
    reader.reset();
  }
  void beginSale(std::string_view amount = "12.34") {
    // Forgets earlier prompts, or `hears` would succeed at once on one left from the previous
    // sale. Outcomes are kept.
    client->messages.clear();
    ASSERT_TRUE(reader->beginEMVTransactionWithAmount(decimal(amount), {}, false));
  }
  // Lets simulated time run until the prompt has come, and is true at once if it came since the
  // last `beginSale`.
  [[nodiscard]] bool hears(Message message) {
    return runUntil([&] { return client->heard(message); });
  }

  std::shared_ptr<Client> client = std::make_shared<Client>();
  std::shared_ptr<CFTReader> reader;
};

}  // namespace tessaro::corvaflint
