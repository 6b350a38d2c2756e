/*
 * Drives a till through cancelled, interrupted and approved sales against a simulated PIN pad and
 * gateway. The fixture connects the pad, opens the till and then drops the commands heard so far,
 * so a test sees only its own traffic. Time passes in runFor, and outcomes gather in
 * till->results, one entry per accepted sale.
 */
#include "application/maldora_till.h"
#include "fixture.h"

namespace tessaro::maldora {
namespace {

class MaldoraTillTest : public MaldoraTest {
 protected:
  MaldoraTillTest() {
    connect();
    EXPECT_TRUE(till->open());
    pinPad.takeHeard();
  }

  /// The error of the last sale, which must have ended without approval.
  std::string lastError() {
    // Calling back() on an empty list is undefined, so a missing result is turned into text that
    // fails the comparison readably.
    if (till->results.empty()) return "no result";
    EXPECT_FALSE(till->results.back().isApproved);
    return till->results.back().details["error"].text().value_or("");
  }

  std::shared_ptr<till::MaldoraTill> till = std::make_shared<till::MaldoraTill>(
      till::MaldoraTill::Store{std::string(Gateway::kStoreId), std::string(Gateway::kApiToken), server.hostAndPort()},
      [](std::string_view) {});
};

TEST_F(MaldoraTillTest, ACancelledSaleEndsWithoutACharge) {
  pinPad.answerNext("00", "");
  ASSERT_TRUE(till->beginSale(1250));
  EXPECT_FALSE(till->beginSale(100)) << "a second sale at once";
  runFor(2s);
  till->cancelSale();
  runFor(5s);
  EXPECT_EQ(till->results.size(), 1U);
  EXPECT_EQ(lastError(), "The sale ended without a receipt");
  // No 00|100 is heard, so the second sale was turned away before it reached the pad.
  EXPECT_THAT(pinPad.takeHeard(), ElementsAre("00|1250", "97"));

  ASSERT_TRUE(till->beginSale(1250));
  runFor(20s);
  ASSERT_EQ(till->results.size(), 2U);
  EXPECT_TRUE(till->results.back().isApproved);
  EXPECT_FALSE(till->results.back().details.contains("Pan"));
  // Two sales but one ledger entry: the cancelled one charged nothing.
  ASSERT_EQ(gateway.ledger().size(), 1U);
  EXPECT_EQ(gateway.ledger()[0].transactionId, till->results.back().reference);
}

TEST_F(MaldoraTillTest, ADisconnectionLeavesTheOutcomeUnknownAndTheTillUsable) {
  pinPad.answerNext("00", "");
  ASSERT_TRUE(till->beginSale(1250));
  runFor(2s);
  pinPad.unplug();
  runFor(1s);
  EXPECT_EQ(till->results.size(), 1U);
  EXPECT_EQ(lastError(), "The PIN pad was disconnected; the outcome is unknown");
  EXPECT_FALSE(till->beginSale(1250)) << "while the PIN pad is away";

  pinPad.plugIn();
  // Plugging the pad in is followed by an explicit connectReader before the next sale.
  ASSERT_TRUE(till->connectReader());
  ASSERT_TRUE(till->beginSale(1250));
  runFor(20s);
  ASSERT_EQ(till->results.size(), 2U);
  EXPECT_TRUE(till->results.back().isApproved);
}

}  // namespace
}  // namespace tessaro::maldora
