/*
 * Sends reports and plain requests to a simulated server and checks what arrives there and what
 * comes back through the delegate. A test starts an operation, lets simulated time pass so that
 * the completion is delivered on the main thread, and then inspects the recorded requests.
 * Signatures are checked with the openssl and sha256sum commands, independently of the code under
 * test.
 */
#include "tessaro/services/report.h"

#include "sim/kit/fixture.h"
#include "sim/services/maker_server.h"
#include "tessaro/core/encoding.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/http/http.h"
#include "tessaro/services/crsa.h"
#include "tessaro/services/global.h"

namespace tessaro {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// A reply and an error can both be empty: that is how an answer that is not valid UTF-8 arrives.
struct Completion {
  std::optional<std::string> reply;
  std::optional<Error> error;
};

// Callbacks are expected on the main thread, where the tests also read the list, so it has no
// lock.
struct Completions : HTTPSDelgate {
  void HttpOpteraionComplete(const std::optional<std::string>& reply, const std::optional<Error>& error) override {
    EXPECT_TRUE(platform::isMainThread());
    all.push_back({reply, error});
  }

  std::vector<Completion> all;
};

class MakerExchange : public sim::SimulatedTest {
 protected:
  MakerExchange() { maker.install(); }

  // The tests drop the returned pointer as soon as the request has started, so the request must
  // not depend on the caller keeping it. Without a server argument, GETREquest() still reaches the
  // simulated maker.
  std::shared_ptr<HTTPSControl> transport(std::optional<std::string> server = std::nullopt) const {
    return HTTPSControl::initwith("", std::move(server), "tok1", completions);
  }

  /// The only completion since the last call.
  Completion awaitCompletion() {
    // Waiting a fixed time, and not just until the first completion, lets a wrong second one show
    // up in the count.
    runFor(100s);
    EXPECT_EQ(completions->all.size(), 1U);
    // The list is emptied for the next call, and at() throws if nothing came.
    return std::exchange(completions->all, {}).at(0);
  }

  std::string decryptWithOpenssl(std::string_view base64) const {
    const auto key = sandbox.root() / "private.pem";
    EXPECT_TRUE(platform::writeFile(key, asBytes(maker.keys().privatePem())));
    return sim::runCommand("base64 -d | openssl pkeyutl -decrypt -inkey " + key.string(), base64).output;
  }

  sim::MakerServer maker;
  const DriverSetup setup{.token = "tok1"};
  const std::shared_ptr<Completions> completions = std::make_shared<Completions>();
};

TEST_F(MakerExchange, AReportsSignatureCoversItsDataFieldAndNoValueReachesTheConsole) {
  Global::sharedGlobal().logMode = true;
  // The value holds characters with a meaning in a form body. Escaping the percent sign itself
  // keeps "%41" from being read back as "A".
  const Value report = Value::Map{{"CardHash", "A+B&C%41=/"}, {"Name", "ZOË SMITH"}};
  ASSERT_TRUE(sendReport(report, "ulmepay", setup, completions));
  EXPECT_EQ(awaitCompletion().reply, R"({"data":{"stored":true}})");

  const sim::HttpsRequest request = maker.https().requests().at(0);
  EXPECT_EQ(request.method + ' ' + request.target, "POST /v2/transactions/store");
  EXPECT_EQ(request.headers.find("Content-Type"), "application/x-www-form-urlencoded");
  // A 128-byte signature takes 172 Base64 characters, 171 and one "=". Each "+" among them must
  // travel as %2B, since a form would read it as a blank.
  EXPECT_THAT(request.body, MatchesRegex(R"(data=\{"CardHash":"A%2BB%26C%2541=/","Name":"ZOËSMITH"\})"
                                         "&gateway=ulmepay&signature=([A-Za-z0-9/]|%2B){171}="));
  const std::string data = request.formValue("data").value();
  // The decrypted signature is the hexadecimal SHA-256 of the data field after form decoding. The
  // suffix is what sha256sum prints after a digest of its standard input.
  EXPECT_EQ(decryptWithOpenssl(request.formValue("signature").value()) + "  -\n",
            sim::runCommand("sha256sum", data).output);
  for (const char* value : {"A+B&C", "A%2BB%26C", "ZOË"}) EXPECT_THAT(console.text(), Not(HasSubstr(value)));
}

TEST_F(MakerExchange, ReportsFromSeveralThreadsAllVerify) {
  {
    std::vector<platform::Thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back("driver", [this, i] { sendReport(Value::Map{{"n", i}}, "CorvaFlint", setup, completions); });
    }
  }
  // Completions are delivered while the main thread runs, so the test has to keep it running until
  // all eight are in.
  ASSERT_TRUE(runUntil([&] { return completions->all.size() == 8; }));
  EXPECT_THAT(maker.reports(), ::testing::Each(::testing::Field(&sim::StoredReport::verified, true)));
  // The check above would also pass on an empty list, so the count is checked as well.
  EXPECT_EQ(maker.reports().size(), 8U);
}

TEST_F(MakerExchange, NoReportLeavesWithoutATokenOrAKey) {
  Global::sharedGlobal().logMode = true;
  const Value report = Value::Map{{"Status", "APPROVED"}};
  EXPECT_FALSE(sendReport(report, "ulmepay", {}, completions));
  // A key is used successfully before its resource is damaged and then removed, so a report that
  // still went out would show that an old key was kept.
  ASSERT_TRUE(Global::genSignature("leaves a key behind"));
  sandbox.addResource("public.pem", asBytes("damaged"));
  EXPECT_FALSE(sendReport(report, "ulmepay", setup, completions));
  std::filesystem::remove(platform::resourceFolder() / "public.pem");
  EXPECT_FALSE(sendReport(report, "ulmepay", setup, completions));

  // Gives a stray request or completion time to appear. A refused report is told by the return
  // value alone.
  runFor(100s);
  EXPECT_EQ(maker.https().requestCount(), 0U);
  EXPECT_TRUE(completions->all.empty());
  EXPECT_THAT(console.lines(), Contains("get pem error"));
  EXPECT_THAT(console.text(), HasSubstr("LIBRARY:The report was not sent"));
}

TEST_F(MakerExchange, LongTextIsEncryptedBlockByBlock) {
  constexpr std::size_t kBase64Block = 172;
  // A 1024-bit key encrypts blocks of 128 bytes, of which PKCS #1 v1.5 padding takes at least 11,
  // leaving 117 for text.
  const std::string first(117, 'a');
  CRSA rsa;
  const std::string blocks = rsa.encryptByRsaWith(first + "tail", CRSA::KeyType::publicKey).value();
  // The length alone does not show that each block is encoded on its own, because 256 bytes
  // encoded together also take 344 characters. Decrypting the two halves separately does show it.
  ASSERT_EQ(blocks.size(), 2 * kBase64Block);
  EXPECT_EQ(decryptWithOpenssl(blocks.substr(0, kBase64Block)), first);
  EXPECT_EQ(decryptWithOpenssl(blocks.substr(kBase64Block)), "tail");
  EXPECT_EQ(rsa.encryptByRsaToData(first + 'a', CRSA::KeyType::publicKey), std::nullopt);
}

TEST_F(MakerExchange, EachSendingOperationMakesItsRequest) {
  maker.addTransaction("7", "12.34");
  const std::string transaction = maker.url() + "/v2/transactions/7";
  // The path is appended to the server as given, so the slash at the end yields the double slash
  // expected below.
  transport(maker.url() + '/')->GETREquest();
  awaitCompletion();
  transport("")->postrequest("amount=1.00", transaction + "/refund");
  awaitCompletion();
  transport()->postrequest("", transaction + "/void");
  awaitCompletion();
  transport()->GETMethod(transaction + "/capture");
  EXPECT_THAT(awaitCompletion().reply.value(), HasSubstr(R"("amount":"12.34")"));

  const auto requests = maker.https().requests();
  EXPECT_EQ(requests.at(0).target, "//v2/gateways");
  EXPECT_EQ(requests.at(1).headers.find("Content-Length"), "11");
  // An empty body sends no length but keeps the form content type.
  EXPECT_EQ(requests.at(2).headers.find("Content-Length"), std::nullopt);
  EXPECT_EQ(requests.at(2).headers.find("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(maker.followUps(), (std::vector<sim::FollowUp>{{"refund", "7", "1.00"}, {"void", "7"}, {"capture", "7"}}));
}

TEST_F(MakerExchange, AnyStatusGivesTheTextIfItIsUtf8) {
  // A status of 500 is not an error to the delegate; the body arrives as the reply.
  maker.https().answerNext({.status = 500, .body = "{}"});
  transport()->GETREquest();
  EXPECT_EQ(awaitCompletion().reply, "{}");

  maker.https().answerNext({.body = "\xff"});
  transport()->GETREquest();
  const Completion completion = awaitCompletion();
  EXPECT_EQ(completion.reply, std::nullopt);
  EXPECT_EQ(completion.error, std::nullopt);
}

// Setting no_proxy to "*" keeps a proxy from the environment from answering in place of the failed
// connection.
TEST_F(MakerExchange, HavingNoNetworkHasACodeOfItsOwn) {
  // The kernel has no route for a TCP connection to a multicast address, so nothing leaves the machine.
  setenv("no_proxy", "*", 1);
  transport("https://224.0.0.1")->GETREquest();
  const Error error = awaitCompletion().error.value();
  EXPECT_EQ(error.domain, platform::kHttpErrorDomain);
  EXPECT_EQ(error.code, -9002);
}

TEST_F(MakerExchange, TheTokenDoesNotFollowARedirectToAnotherHost) {
  const sim::HttpsServer other;
  maker.https().answerNext({.status = 302, .headers = {{"Location", other.url()}}});
  transport()->GETREquest();
  awaitCompletion();
  // Taking the first request with at() also proves that the redirect was followed, so the header
  // is not missing merely because nothing was sent.
  EXPECT_EQ(other.requests().at(0).headers.find("X-Authorization"), std::nullopt);
}

}  // namespace
}  // namespace tessaro
