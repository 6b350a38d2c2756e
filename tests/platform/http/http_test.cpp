/*
 * These tests send requests to a local HTTPS server and check both what the caller gets and what
 * the server saw. The fixture's server echoes the body and can be told to answer, delay, hold or
 * break the next exchange. Most tests run on a simulated clock, so long timeouts pass quickly and
 * elapsed time can be compared exactly. Asynchronous completions are posted to a run loop and
 * arrive when that loop runs. The last tests use real time, an outside client and a child process.
 */
#include "tessaro/platform/http/http.h"

#include <cstdlib>
#include <thread>

#include "sim/kit/fixture.h"
#include "sim/kit/https_server.h"
#include "sim/kit/keys.h"
#include "tessaro/platform/crypto/digest.h"
#include "tessaro/platform/device/files.h"

namespace tessaro::platform {
namespace {

using sim::HttpsFault;
using sim::HttpsReply;
using sim::HttpsRequest;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Pair;

// Gives nothing for a successful exchange, so comparing the result with an expected error also
// fails when the request unexpectedly succeeds.
std::optional<HttpError> errorOf(const Result<HttpResponse>& outcome) {
  return outcome ? std::nullopt : httpErrorOf(outcome.error());
}

HttpsReply redirect(int status, std::string location) {
  return {.status = status, .headers = {{"Location", location}}};
}

class Http : public sim::SimulatedTest {
 protected:
  // The 50 seconds are relied on by the tests below that time out, delay or hold an answer.
  HttpRequest sale() const {
    return {.method = HttpMethod::post, .url = server.url("/sale"), .body = toBytes("amount=1"), .timeout = 50s};
  }

  // The completion is posted to the main loop, so outcomes stays unchanged until the test lets
  // that loop run.
  HttpTask start(HttpRequest request) {
    return http::sendAsync(std::move(request), RunLoop::main(),
                           [this](Result<HttpResponse> outcome) { outcomes.push_back(std::move(outcome)); });
  }

  std::vector<Result<HttpResponse>> outcomes;
  // Declared before the server because members are destroyed in reverse order: the server, whose
  // handler counts here, goes first.
  std::atomic<int> handled{0};
  sim::HttpsServer server{[this](const HttpsRequest& request) {
    ++handled;
    return HttpsReply{.body = "echo:" + request.body, .headers = {{"x-ANSWER", "42"}}};
  }};
};

TEST_F(Http, SendsBytesAndHeadersAsGivenWithoutAProxy) {
  // Points the proxy at a port where no proxy is expected, and the empty no_proxy exempts no host.
  // The request can succeed only if these settings are ignored.
  setenv("https_proxy", "http://127.0.0.1:1", 1);
  setenv("no_proxy", "", 1);
  const Bytes body = crypto::randomBytes(2'000'000);
  const auto response = http::send({.method = HttpMethod::put,
                                    .url = server.url("/a%2Fb?q=1"),
                                    .headers = {{"X-oDD-Case", "v"}, {"Content-Type", "text/xml;"}},
                                    .body = body});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // Comparing inside EXPECT_TRUE keeps a failure from printing two megabytes of random bytes.
  EXPECT_TRUE(toText(response->body) == "echo:" + toText(body));
  EXPECT_EQ(response->headers.find("X-Answer"), "42");

  const HttpsRequest seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.target, "/a%2Fb?q=1");
  // Looking up a header by name ignores case, so the exact spelling is checked on the raw pairs.
  EXPECT_THAT(std::vector(seen.headers.begin(), seen.headers.end()), Contains(Pair("X-oDD-Case", "v")));
  EXPECT_EQ(seen.headers.find("Content-Type"), "text/xml;");
  EXPECT_EQ(seen.headers.find("Expect"), std::nullopt);
  EXPECT_EQ(elapsed(), 0s);
}

TEST_F(Http, TellsNoBodyFromAnEmptyOneAndReadsNoneAfterHead) {
  // A missing body sends no Content-Length, while an empty one sends 0.
  ASSERT_TRUE(http::send({.method = HttpMethod::post, .url = server.url()}));
  ASSERT_TRUE(http::send({.method = HttpMethod::post, .url = server.url(), .body = Bytes{}}));
  const auto head = http::send({.method = HttpMethod::head, .url = server.url()});

  const auto seen = server.requests();
  EXPECT_EQ(seen.at(0).method, "POST");
  EXPECT_EQ(seen.at(0).headers.find("Content-Length"), std::nullopt);
  EXPECT_EQ(seen.at(1).headers.find("Content-Length"), "0");
  EXPECT_EQ(seen.at(2).method, "HEAD");
  // The handler answers HEAD with a body as well, yet the caller gets its headers and an empty
  // body.
  EXPECT_EQ(head.value().headers.find("x-answer"), "42");
  EXPECT_TRUE(head->body.empty());
}

TEST_F(Http, UnpacksGzipSentInPiecesAndPassesOnAnyStatus) {
  const std::string text(5000, 'x');
  // Pieces of three bytes split the gzip header and data across reads. Status 500 still counts as
  // a response, not as an error.
  server.answerNext({.status = 500, .body = text, .gzip = true, .pieceSize = 3});
  const auto response = http::send(sale()).value();
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(toText(response.body), text);
}

TEST_F(Http, RefusesARequestThatCannotBeSent) {
  // A line break in a header name or value would start a new header line, so such a request is
  // refused before anything is sent.
  const std::pair<HttpRequest, HttpError> cases[] = {
      {{.url = server.url(), .headers = {{"Reference", "1\r\nX-Injected: 1"}}}, HttpError::badUrl},
      {{.url = server.url(), .headers = {{"Name\n", "1"}}}, HttpError::badUrl},
      {{.url = "/v2/gateways"}, HttpError::badUrl},
      {{.url = "file://localhost/etc/passwd"}, HttpError::unsupportedUrl},
      {{.url = "https://gateway.invalid/"}, HttpError::hostNotFound},
  };
  for (const auto& [request, error] : cases) EXPECT_EQ(errorOf(http::send(request)), error) << request.url;
  EXPECT_EQ(server.requestCount(), 0U);
}

TEST_F(Http, TimesOutOnThePlatformClock) {
  for (const HttpsFault fault : {HttpsFault::ignoreRequest, HttpsFault::silent}) {
    const Instant begun = now();
    server.failNext(fault);
    EXPECT_EQ(errorOf(http::send(sale())), HttpError::timedOut);
    // The deadline is met exactly, since simulated time moves straight to it.
    EXPECT_EQ(now() - begun, 50s);
  }
  EXPECT_EQ(handled, 1);
}

TEST_F(Http, AServerThatIsSlowInRealTimeCausesNoTimeOut) {
  // The handler really sleeps 100 ms against a timeout of 1 ms. The request succeeds because the
  // deadline follows the simulated clock, which must not advance while the server is working.
  server.setHandler([](const HttpsRequest&) {
    std::this_thread::sleep_for(100ms);
    return HttpsReply{};
  });
  EXPECT_TRUE(http::send({.url = server.url(), .timeout = 1ms}));
}

TEST_F(Http, ADelayedAnswerCountsOnlyBeforeTheDeadline) {
  // With a timeout of 50 seconds, an answer after 49 arrives and one after 51 does not.
  server.delayNext(49s);
  EXPECT_TRUE(http::send(sale()));
  EXPECT_EQ(elapsed(), 49s);

  server.delayNext(51s);
  EXPECT_EQ(errorOf(http::send(sale())), HttpError::timedOut);
  // Lets the clock pass the moment at which the late answer was due.
  runFor(10s);
}

TEST_F(Http, ABrokenExchangeReachesTheServerOnce) {
  // The last column is how often the handler runs: not at all when the request is cut, once when
  // the damage is in the reply.
  const std::tuple<HttpsFault, HttpError, int> cases[] = {
      {HttpsFault::cutRequest, HttpError::connectionLost, 0},
      {HttpsFault::cutReply, HttpError::connectionLost, 1},
      {HttpsFault::cutBody, HttpError::connectionLost, 1},
      {HttpsFault::garbage, HttpError::badResponse, 1},
  };
  for (const auto& [fault, error, timesHandled] : cases) {
    ASSERT_TRUE(http::send(sale()));  // Leaves a connection behind, if any could be reused.
    // Clears both counts so that the sale above is left out. A silent retry would then show as 2
    // requests.
    server.clearRequests();
    handled = 0;
    server.failNext(fault);
    EXPECT_EQ(errorOf(http::send(sale())), error);
    EXPECT_EQ(server.requestCount(), 1U);
    EXPECT_EQ(handled, timesHandled);
  }

  server.answerNext({.headers = {{"X-Long", std::string(100, 'x')}}, .fault = HttpsFault::cutBody});
  EXPECT_EQ(errorOf(http::send(sale())), HttpError::connectionLost) << "half a head is no answer";
}

TEST_F(Http, AClosedPortGivesAnErrorWithoutTheQuery) {
  server.setRefusing(true);
  const auto refused = http::send({.url = server.url("/?key=secret")});
  EXPECT_EQ(errorOf(refused), HttpError::cannotConnect);
  // The whole printed error is searched, so the query may not appear in any part that gets
  // printed.
  EXPECT_THAT(::testing::PrintToString(refused.error()), Not(HasSubstr("secret")));

  server.setRefusing(false);
  EXPECT_TRUE(http::send(sale()));
}

TEST_F(Http, RefusesAnUntrustedOrWronglyNamedCertificate) {
  for (const auto certificate : {sim::ServerCertificate::untrusted, sim::ServerCertificate::wrongName}) {
    server.setCertificate(certificate);
    EXPECT_EQ(errorOf(http::send(sale())), HttpError::untrustedCertificate);
  }
  // The certificate is rejected during the handshake, before the request is sent, so the server
  // records none.
  EXPECT_EQ(server.requestCount(), 0U);
  EXPECT_FALSE(http::addTrustAnchor(asBytes("no certificate")));
}

TEST_F(Http, OffersTheClientIdentityWhenAsked) {
  server.setRequiresClientCertificate(true);
  HttpRequest request = sale();
  // No identity and a self-issued one both fail. The count of 1 further down shows that neither
  // attempt reached the server as a request.
  EXPECT_FALSE(http::send(request));
  request.clientIdentity = sim::makeIdentity("Stranger", {}, sim::Issuer::itself);
  EXPECT_FALSE(http::send(request));

  request.clientIdentity = sim::makeIdentity("Till 7");
  EXPECT_TRUE(http::send(request));
  ASSERT_EQ(server.requestCount(), 1U);
  EXPECT_EQ(server.requests()[0].clientName, "Till 7");
}

TEST_F(Http, CompletesOnTheChosenLoop) {
  const LoopThread worker("worker");
  // The completions run on the worker thread while the test reads the list from its own, hence the
  // guard.
  Guarded<std::vector<std::string>> threads;
  const auto note = [&](const Result<HttpResponse>&) {
    threads.with([](auto& names) { names.push_back(currentThreadName()); });
  };
  http::sendAsync(sale(), worker.loop(), note);
  // This address fails without any exchange, but its completion must still arrive on the chosen
  // loop.
  http::sendAsync({.url = "nonsense"}, worker.loop(), note);
  runFor(100s);
  EXPECT_THAT(threads.get(), ::testing::ElementsAre("worker", "worker"));
}

TEST_F(Http, AHeldAnswerArrivesAtItsRelease) {
  server.failNext(HttpsFault::holdReply);
  start(sale());
  // Twenty seconds is short of the 50 second timeout, so the missing outcome is due to the hold
  // alone.
  runFor(20s);
  EXPECT_EQ(server.heldCount(), 1U);
  EXPECT_TRUE(outcomes.empty());

  server.release();
  settle();
  ASSERT_EQ(outcomes.size(), 1U);
  EXPECT_EQ(toText(outcomes[0].value().body), "echo:amount=1");
}

TEST_F(Http, AHeldRequestIsHandledAfterItsClientGaveUp) {
  server.failNext(HttpsFault::holdRequest);
  // The client gives up while the request is still held, and the handler runs after the release. A
  // timeout therefore does not prove that the server did nothing.
  EXPECT_EQ(errorOf(http::send(sale())), HttpError::timedOut);
  EXPECT_EQ(handled, 0);
  server.release();
  settle();
  EXPECT_EQ(handled, 1);
}

// Cancels at three moments: while the answer is held, after the completion was posted but before
// it ran, and right after the start.
TEST_F(Http, ACancelledExchangeNeverCompletes) {
  server.failNext(HttpsFault::holdReply);
  const HttpTask held = start(sale());
  settle();
  held.cancel();
  server.release();

  const HttpTask answered = start(sale());
  sleepFor(1s);  // The completion is posted, but the loop has not run.
  answered.cancel();
  start(sale()).cancel();

  // Runs well past the 50 second timeout, so a late timeout error would be noticed as well as a
  // late answer.
  runFor(100s);
  EXPECT_TRUE(outcomes.empty());
}

TEST_F(Http, ManyExchangesRunSideBySide) {
  constexpr std::size_t kExchanges = 30;
  // Thirty exchanges of 10 seconds would take 300 one after another; an elapsed time of 10 shows
  // that they overlap.
  server.delayAlways(10s);
  for (std::size_t i = 0; i < kExchanges; ++i) start(sale());
  ASSERT_TRUE(runUntil([&] { return outcomes.size() == kExchanges; }));
  EXPECT_EQ(elapsed(), 10s);
  for (const auto& outcome : outcomes) EXPECT_TRUE(outcome);
}

TEST_F(Http, CredentialsFollowARedirectOnlyWithinTheOrigin) {
  sim::HttpsServer other([](const HttpsRequest&) { return HttpsReply{.body = "other"}; });
  HttpRequest request = sale();
  request.headers = {{"X-Authorization", "tok1"}, {"Accept", "text/plain"}};
  // The 307 repeats the POST with its body on the same server. The 302 then leads to another
  // server, where the request becomes a GET and loses X-Authorization but keeps Accept.
  server.answerNext(redirect(307, "/moved"));
  server.answerNext(redirect(302, other.url("/far")));

  const auto response = http::send(request).value();
  EXPECT_EQ(toText(response.body), "other");
  EXPECT_EQ(response.url, other.url("/far"));
  const HttpsRequest near = server.requests(sim::pathIs("/moved")).at(0);
  EXPECT_EQ(near.body, "amount=1");
  EXPECT_EQ(near.headers.find("X-Authorization"), "tok1");
  const HttpsRequest far = other.requests().at(0);
  EXPECT_EQ(far.method, "GET");
  EXPECT_EQ(far.headers.find("X-Authorization"), std::nullopt);
  EXPECT_EQ(far.headers.find("Accept"), "text/plain");
}

TEST_F(Http, SomeRedirectsAreNotFollowed) {
  // Following a 307 would mean sending the body to another origin, so the caller gets the redirect
  // itself as the response.
  server.answerNext(redirect(307, "https://elsewhere.invalid/"));
  EXPECT_EQ(http::send(sale()).value().status, 307) << "the body stays with its origin";
  server.answerNext(redirect(302, "http://" + server.hostAndPort()));
  EXPECT_EQ(http::send(sale()).value().status, 302) << "HTTPS is not left";
  server.answerNext(redirect(302, "/moved"));
  EXPECT_EQ(http::send({.url = server.url(), .followsRedirects = false}).value().status, 302);

  // Each answer points to a further redirect, so the chain ends at the limit with an error, not
  // with the last 302.
  server.answerAlways(redirect(302, "/again"));
  EXPECT_EQ(errorOf(http::send(sale())), HttpError::tooManyRedirects);
}

TEST_F(Http, KeepsCookiesUntilTheyAreRemovedByName) {
  // Sends the request and returns the Cookie header the server saw, or an empty text if there was
  // none.
  const auto cookiesSent = [&](HttpRequest request) {
    EXPECT_TRUE(http::send(std::move(request)));
    return server.requests().back().headers.find("Cookie").value_or("");
  };
  server.answerNext(
      {.headers = {{"Set-Cookie", "Session=s1; Path=/; HttpOnly"}, {"Set-Cookie", "Lane=4; Secure; HttpOnly"}}});
  // This request goes out before its answer sets the cookies, so it carries none; the next one
  // carries both.
  EXPECT_EQ(cookiesSent(sale()), "");
  EXPECT_THAT(cookiesSent(sale()), ::testing::AllOf(HasSubstr("Session=s1"), HasSubstr("Lane=4")));
  EXPECT_EQ(cookiesSent({.url = server.url(), .usesCookies = false}), "");
  // The same server under another host name gets no cookies, because they belong to the host that
  // set them.
  EXPECT_EQ(cookiesSent({.url = "https://localhost:" + std::to_string(server.port())}), "");

  http::removeCookies("Session");
  EXPECT_EQ(cookiesSent(sale()), "Lane=4");
}

using HttpOnTheRealClock = sim::RealClockTest;

TEST_F(HttpOnTheRealClock, TheServerSatisfiesAnOutsideClient) {
  sim::HttpsServer server([](const HttpsRequest& request) { return HttpsReply{.body = *request.formValue("a")}; });
  const auto authority = sandbox.root() / "authority.pem";
  ASSERT_TRUE(writeFile(authority, asBytes(sim::authorityPem())));
  // curl percent-encodes the value, so the server has to decode the spaces and the ampersand to
  // echo "1 & 2".
  const std::string command = "curl -s --noproxy '*' --data-urlencode 'a=1 & 2' --cacert " + authority.string();
  EXPECT_EQ(sim::runCommand(command + ' ' + server.url()).output, "1 & 2");

  server.failNext(HttpsFault::ignoreRequest);
  EXPECT_EQ(errorOf(http::send({.url = server.url(), .timeout = 20ms})), HttpError::timedOut);
}

TEST(HttpDeathTest, TheProcessCanExitWithExchangesUnderWay) {
  const auto exitAmidExchanges = [] {
    // The server is never deleted, so leaving through std::exit does not tear it down while
    // requests are open.
    static auto& server = *new sim::HttpsServer;
    server.failAlways(HttpsFault::ignoreRequest);
    for (int i = 0; i < 20; ++i) http::sendAsync({.url = server.url()}, RunLoop::main(), [](const auto&) {});
    // Waits until a request has reached the server, for at most 20 ms, so that the exit normally
    // falls in the middle of an exchange.
    RunLoop::runUntil([] { return server.requestCount() > 0; }, 20ms);
    std::exit(0);
  };
  // The lambda runs in a child process; a crash during its exit would give something other than
  // code 0.
  EXPECT_EXIT(exitAmidExchanges(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessaro::platform
