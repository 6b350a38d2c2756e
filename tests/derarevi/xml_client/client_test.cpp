/*
 * Runs the XML client against a simulated gateway and checks both ends: the error or response that
 * the client gives and the requests that arrived. The fixtures build on each other, first plain,
 * then with reliability.mode, then with transfer.mode as well. A plain exchange is one POST. A
 * reliable one fetches a token and a reference with HEAD, posts the request and acknowledges the
 * response with a second POST; polling puts GETs before that last step. Options belong to the
 * client class and must be set before sending. Times are compared exactly, on the test's clock.
 */
#include "tessaro/derarevi/xml_client/client.h"

#include "samples.h"
#include "sim/derarevi/gateway.h"
#include "sim/kit/fixture.h"

namespace tessaro::derarevi {
namespace {

using sim::HttpsFault;
using testing::ElementsAre;
using testing::HasSubstr;
using Field = platform::HttpHeaders::Field;
using Gateway = sim::DeraReviGateway;

/// The reference that the gateway gives to its first operation.
constexpr const char* kFirstGuid = "00000000-0000-4000-8000-000000000001";

// Compares equal to the optional that errorOf() and send() give when there was no error.
constexpr auto kSuccess = std::nullopt;

// Makes an optional of the error so that tests can compare it whole: domain, code, text and info
// together.
template <typename T>
std::optional<Error> errorOf(const Result<T>& result) {
  return result ? std::nullopt : std::optional(result.error());
}

// The message is expected twice, as the error's description and in its info, so both must change
// together.
Error failure(int code, const std::string& message, Value::Map info = {}) {
  info["DeraReviXmlErrorMessageKey"] = message;
  return {"DeraReviXmlErrorDomain", code, message, std::move(info)};
}

// An error that tells the caller how to recover. The code is 0 and the action gets a prefix:
// "void" is expected as "recovery.action.void".
Error recoverable(const std::string& message, const std::string& action, const OptionalText& guid = {}) {
  Value::Map info{{"DeraReviXmlRecoveryActionKey", "recovery.action." + action}};
  // Without a reference the key must be missing altogether, because the info is compared as a
  // whole.
  if (guid) info["DeraReviXmlOpeartionReferenceKey"] = *guid;
  return failure(0, message, info);
}

// A request that refers to an earlier transaction. Only a void is given a reason as well.
CEXRequest about(RequestType type, const std::string& reference) {
  CEXRequest request = bareRequest(type);
  request.deraReviReference = reference;
  if (type == RequestType::void_) request.voidReason = VoidReason::reason01;
  return request;
}

class ClientTest : public sim::SimulatedTest {
 protected:
  // Milliseconds, of which the client counts only full seconds: a silent server is given up after
  // 45 s, not 45.999 s.
  ClientTest() { client.addServerUrl(gateway.url(), 45'999); }

  // Applies to CEXClient as a whole and not to the one object, which is why no client is passed.
  static void set(std::string_view option, const Value& value) {
    ASSERT_TRUE(CEXClient::setConfigOption(option, value));
  }

  /// Gives the error, or `kSuccess`.
  std::optional<Error> send(CEXRequest request) {
    // The request stays in the client, and the response, state and last error are read from there
    // after the call.
    client.request = std::move(request);
    return errorOf(client.processRequest());
  }

  /// "METHOD target" of everything that reached the gateway.
  std::vector<std::string> traffic() {
    std::vector<std::string> lines;
    for (const auto& request : server.requests()) lines.push_back(request.method + ' ' + request.target);
    return lines;
  }

  // Declared before the reference that is taken from it. The client comes last and so is destroyed
  // first, while its server still exists.
  Gateway gateway;
  sim::HttpsServer& server = gateway.server();
  CEXClient client;
};

class ReliableClientTest : public ClientTest {
 protected:
  ReliableClientTest() { set("reliability.mode", true); }
};

// Inherits reliability.mode because polling needs it: with transfer.mode alone a sale is still a
// single POST.
class PolledClientTest : public ReliableClientTest {
 protected:
  // The option takes a number as well as a boolean; the plain test sets it to true.
  PolledClientTest() { set("transfer.mode", 1); }
};

TEST_F(ClientTest, OptionsRefuseUnknownKeysAndWrongTypes) {
  const Value::Map defaults{{"reliability.mode", false},
                            {"transfer.mode", false},
                            {"transfer.mode.pull.interval.timeout", 5000},
                            {"operation.post.timeout", 10000},
                            {"operation.head.timeout", 10000},
                            {"operation.path", "/operation.cex"}};
  EXPECT_EQ(errorOf(CEXClient::setConfigOption("reliability.mode", "YES")), failure(3, "Invalid Value"));
  EXPECT_EQ(errorOf(CEXClient::setConfigOption("operation.path", 1)), failure(3, "Invalid Value"));
  EXPECT_EQ(errorOf(CEXClient::setConfigOption("colour", 1)), failure(3, "Unknown Option"));
  EXPECT_EQ(errorOf(CEXClient::getConfigOption("colour")), failure(3, "Unknown Option"));
  // Checked after the refused calls, so it also shows that a refusal changes nothing.
  EXPECT_EQ(CEXClient::configOptions(), defaults);
  set("operation.head.timeout", -1);
  // Only the type is checked, not the range: a negative time-out is kept as given.
  EXPECT_EQ(CEXClient::getConfigOption("operation.head.timeout"), Value(-1));
}

TEST_F(ClientTest, SendsNothingWithoutAValidRequestAndAServer) {
  // A new client does hold a request, only not a valid one, so this differs from having none, as
  // in the next two calls.
  EXPECT_EQ(errorOf(client.processRequest()), failure(1, "Request validation error"));
  EXPECT_EQ(errorOf(client.processRequest(std::nullopt)), failure(1, "No request to process"));
  client.request.reset();
  EXPECT_EQ(errorOf(client.processRequest()), failure(1, "No request to process"));
  client.serverUrls.clear();
  // The request is valid here, so the lack of a server is what stops it, with code 0 instead of 1.
  EXPECT_EQ(send(chipSale()), failure(0, "No servers to contact"));
  EXPECT_THAT(traffic(), ElementsAre());
}

TEST_F(ClientTest, APlainExchangeIsOnePost) {
  set("transfer.mode", true);
  ASSERT_EQ(send(chipSale()), kSuccess);
  ASSERT_THAT(traffic(), ElementsAre("POST /generic.cex"));
  const auto headers = server.requests()[0].headers;
  EXPECT_EQ(headers.find("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(headers.find("DeraReviV2-TerminalID"), "99990001");
  // These belong to the reliable and polled exchanges. That they are absent shows that
  // transfer.mode has no effect by itself.
  for (const auto* absent : {"DeraReviV2-TransactionGUID", "DeraReviV2-OperationToken", "DeraReviV2-TransferMode"}) {
    EXPECT_FALSE(headers.find(absent)) << absent;
  }
  EXPECT_EQ(client.response->resultCode, ResultCode::approved);
  EXPECT_EQ(client.responseHeaders->find("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(client.kevlarState, KevlarState::idle);
  EXPECT_FALSE(client.request->amount);
}

TEST_F(ClientTest, TheSecondServerIsOnlyForWhenTheFirstFails) {
  Gateway second;
  client.addServerUrl(second.url(), 30'000);
  EXPECT_EQ(send(chipSale()), kSuccess);
  // An address in the list is not contacted as long as the one before it answers.
  EXPECT_EQ(second.server().requestCount(), 0u);
  server.setRefusing(true);
  EXPECT_EQ(send(chipSale()), kSuccess);
  EXPECT_THAT(second.requestTypes(), ElementsAre("Auth"));
  // The first server's failure is not left behind once the second has answered.
  EXPECT_FALSE(client.lastError);
}

TEST_F(ClientTest, EachFaultOfTheServerHasItsError) {
  server.answerNext(sim::errorPage(500));
  // The HTTP status is passed on in the info, so the caller can tell one error page from another.
  EXPECT_EQ(send(chipSale()), failure(0, "Unexpected HTTP Response", {{"DeraReviXmlErrorKeyStatusCode", 500}}));
  // Three ways to break the reply that the caller cannot tell apart.
  for (const auto fault : {HttpsFault::cutBody, HttpsFault::cutReply, HttpsFault::garbage}) {
    server.failNext(fault);
    EXPECT_EQ(send(chipSale()), failure(0, "Connection Failed"));
    EXPECT_FALSE(client.response);
  }
  // The last body has a byte that can never occur in UTF-8, so it fails although its tags match.
  for (const auto* body : {"", "<Response><Result>", "<Response>\xFF</Response>"}) {
    server.answerNext({.body = body});
    EXPECT_EQ(send(chipSale()), failure(2, "XML Parsing Error"));
  }
  server.failNext(HttpsFault::silent);
  // Unlike the faults above, a time-out comes with a recovery action, even without
  // reliability.mode.
  EXPECT_EQ(send(chipSale()), recoverable("Connection timeout", "none"));
  EXPECT_EQ(elapsed(), 45s);
  // One request for each send, 1 + 3 + 3 + 1, so none of the faults led to a second attempt.
  EXPECT_EQ(server.requestCount(), 8u);
}

// The outcome comes from the local result. A code that the client does not know becomes
// ErrorCode::none and keeps its message.
TEST_F(ClientTest, ADeclineWithAnUnknownCodeIsStillADecline) {
  gateway.answerNext({.localResult = "1", .errors = {{"31337", "Unheard of"}}});
  ASSERT_EQ(send(chipSale()), kSuccess);
  EXPECT_EQ(client.response->resultCode, ResultCode::declined);
  EXPECT_THAT(client.response->errors, ElementsAre(CEXError{ErrorCode::none, "Unheard of"}));
}

TEST_F(ClientTest, ALineBreakNeverBecomesAHeader) {
  // 36 characters like a real reference, so it passes validation and is stopped only when it would
  // become a header.
  const CEXRequest request = about(RequestType::conf, "12345678\nX-Injected: 123456789012345");
  EXPECT_EQ(send(request), recoverable("Connection failed", "none"));
  // The character reference turns into a carriage return only when the XML is parsed, so the check
  // has to see the parsed value and not the text.
  EXPECT_EQ(errorOf(client.processRequest("<R><TerminalID>1&#13;X: y</TerminalID></R>")),
            recoverable("Connection failed", "none"));
  set("reliability.mode", true);
  // In reliable mode the HEAD carries the reference too and is the first step to fail, hence the
  // other message.
  EXPECT_EQ(send(request), recoverable("Error retrieving headers", "retry"));
  EXPECT_THAT(traffic(), ElementsAre());
}

TEST_F(ReliableClientTest, AChipSaleIsFetchedSentAndAcknowledged) {
  gateway.answerNext({.iccTags = {{"0x91", "AABB"}}});
  ASSERT_EQ(send(chipSale()), kSuccess);
  ASSERT_THAT(traffic(), ElementsAre("HEAD /operation.cex", "POST /generic.cex", "POST /operation.cex"));
  const auto seen = server.requests();
  EXPECT_EQ(seen[0].headers.find("DeraReviV2-TerminalID"), "99990001");
  // Counted, not just found, so that a token sent twice would fail as well.
  EXPECT_EQ(std::ranges::count(seen[1].headers, Field("DeraReviV2-OperationToken", "token-1")), 1);
  // An outside parser judges the body, so a mistake shared by the client's own writer and reader
  // would still show.
  EXPECT_EQ(sim::runCommand("xmllint --noout -", seen[1].body).status, 0);
  EXPECT_THAT(sim::runCommand("xmllint --xpath /Request/TransactionDetails/Amount -", seen[1].body).output,
              HasSubstr(">1234<"));
  // The acknowledgement spells this header with a small t, unlike the POST before it.
  EXPECT_EQ(std::ranges::count(seen[2].headers, Field("DeraReviV2-Operationtoken", "token-1")), 1);
  EXPECT_EQ(seen[2].body, "OK");

  // Compared as a number, so that the value itself stays fixed and not merely the enumerator's
  // name.
  EXPECT_EQ(static_cast<int>(client.kevlarState), 6);
  EXPECT_EQ(client.response->authCode, "A7K2Q9");
  EXPECT_EQ(client.response->amountOnlineApproved, "1234");
  EXPECT_EQ(client.response->deraReviReference, kFirstGuid);
  EXPECT_THAT(client.response->iccTags, ElementsAre(CEXIccTag::iccTagWithTag("0x91", "AABB")));
  EXPECT_TRUE(gateway.ledger().at(0).notified);

  // Without autoConfirm an approved and acknowledged sale charges nothing yet; the confirmation
  // below does.
  EXPECT_EQ(gateway.charged(), 0);
  ASSERT_EQ(send(about(RequestType::conf, kFirstGuid)), kSuccess);
  EXPECT_EQ(gateway.charged(), 1234);
  // The HEAD, POST and acknowledgement of the confirmation, which follow the sale's three
  // requests. Each names the sale.
  for (const std::size_t i : {3, 4, 5})
    EXPECT_EQ(server.requests().at(i).headers.find("DeraReviV2-TransactionGUID"), kFirstGuid);
}

TEST_F(ReliableClientTest, ALostNotificationSaysWhatToDo) {
  Gateway second;
  client.addServerUrl(second.url(), 30'000);
  CEXRequest sale = chipSale();
  sale.autoConfirm = true;
  server.failNext(HttpsFault::cutRequest, Gateway::notifications());
  // With autoConfirm the sale is already charged when the acknowledgement is lost, so the caller
  // is told to void it and given the reference to do so.
  EXPECT_EQ(send(sale), recoverable("Server rejected notification", "void", kFirstGuid));
  EXPECT_EQ(gateway.charged(), 1234);
  EXPECT_EQ(send(about(RequestType::void_, kFirstGuid)), kSuccess);
  EXPECT_EQ(gateway.charged(), 0);

  const auto actionFor = [&](const CEXRequest& request) {
    // value() throws if the send succeeded, so this also insists on an error.
    return send(request).value().info.at("DeraReviXmlRecoveryActionKey");
  };
  // The acknowledgement must be answered with exactly "OK"; a line break after it already counts
  // as a rejection.
  server.answerAlways({.body = "OK\n"}, Gateway::notifications());
  gateway.answerNext({.localResult = "1"});
  // A declined sale took no money, so there is nothing to undo.
  EXPECT_EQ(actionFor(sale), "recovery.action.none");
  gateway.answerNext({.localResult = "10"});
  EXPECT_EQ(actionFor(sale), "recovery.action.void");
  // A confirmation is to be repeated, not voided: the caller still wants it carried out.
  EXPECT_EQ(actionFor(about(RequestType::conf, kFirstGuid)), "recovery.action.retry");
  sale.requestType = RequestType::preAuth;
  EXPECT_EQ(actionFor(sale), "recovery.action.none");
  // Once a request may have been processed, another server is not tried, as that could carry it
  // out twice.
  EXPECT_EQ(second.server().requestCount(), 0u);
}

TEST_F(ReliableClientTest, WithoutATokenNothingIsPostedAnywhere) {
  // The same gateway a second time, so that an attempt at the next address would show in the same
  // count.
  client.addServerUrl(gateway.url(), 30'000);
  server.answerNext({.headers = {{"DeraReviV2-OperationToken", "t"}}});
  EXPECT_EQ(send(chipSale()), recoverable("Error retrieving headers", "none"));
  // The name is found in spite of its odd capitals, and the reference reaches the error even
  // though the token is missing.
  server.answerNext({.headers = {{"derarevIv2-operationguid", "g"}}});
  EXPECT_EQ(send(about(RequestType::conf, kSomeReference)), recoverable("Error retrieving headers", "retry", "g"));
  // One HEAD for each send: the second address was not tried.
  EXPECT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requestCount(Gateway::posts()), 0u);
}

TEST_F(ReliableClientTest, WhatCouldNotBeAcknowledgedIsNeverSent) {
  CEXRequest sale = chipSale();
  sale.autoConfirm = true;
  server.answerNext({.headers = {{"DeraReviV2-OperationToken", ""}, {"DeraReviV2-OperationGUID", "g"}}});
  EXPECT_EQ(send(sale), recoverable("Unable to notify server of response", "none", "g"));
  server.answerNext({.headers = {{"DeraReviV2-OperationToken", "t"}, {"DeraReviV2-OperationGUID", ""}}});
  EXPECT_EQ(send(sale), recoverable("Unable to notify server of response", "none", ""));
  server.answerNext({.headers = {{"DeraReviV2-OperationToken", ""}, {"DeraReviV2-OperationGUID", "g"}}});
  // Nothing was posted, so the sales above need no recovery, while the void still has to be
  // carried out.
  EXPECT_EQ(send(about(RequestType::void_, kSomeReference)),
            recoverable("Unable to notify server of response", "retry", "g"));
  EXPECT_EQ(server.requestCount(Gateway::posts()), 0u);
  EXPECT_EQ(server.requestCount(Gateway::notifications()), 0u);
  // The ledger confirms it from the gateway's side: no transaction came into being.
  EXPECT_THAT(gateway.ledger(), testing::IsEmpty());
}

TEST_F(ReliableClientTest, EachStepHasItsOwnTimeOut) {
  set("operation.head.timeout", 3'999);
  set("operation.post.timeout", 7'000);
  server.failNext(HttpsFault::silent, Gateway::notifications());
  EXPECT_EQ(send(chipSale()), recoverable("Server rejected notification", "void", kFirstGuid));
  // operation.post.timeout limits the acknowledgement; the request's own POST follows the server's
  // time-out, as the void below shows.
  EXPECT_EQ(elapsed(), 7s);

  server.failNext(HttpsFault::ignoreRequest, Gateway::tokenRequests());
  EXPECT_EQ(send(chipSale()), recoverable("Error retrieving headers", "none"));
  // The returned error names the step that failed, while lastError keeps the cause beneath it.
  EXPECT_EQ(client.lastError->description, "Connection timeout");
  // 3'999 ms again counts as 3 full seconds.
  EXPECT_EQ(elapsed(), 7s + 3s);

  server.failNext(HttpsFault::silent, Gateway::posts("Void"));
  EXPECT_EQ(send(about(RequestType::void_, kFirstGuid)),
            recoverable("Connection timeout", "retry", "00000000-0000-4000-8000-000000000002"));
  EXPECT_EQ(elapsed(), 7s + 3s + 45s);
}

TEST_F(ReliableClientTest, OnlyThePathOfTheUrlIsReplaced) {
  set("operation.path", "/op");
  for (const auto* rest : {"", "/", "/a?next=/a"}) {
    client.serverUrls = {CEXServerUrl(server.url(rest), 30'000)};
    // Whether the exchange works does not matter here; only the targets that arrive are compared.
    EXPECT_NE(send(chipSale()), kSuccess);
  }
  // In the last address "/a" occurs twice, and only the path becomes "/op". The query keeps its
  // own "/a", so a plain text replacement would fail.
  EXPECT_THAT(traffic(), ElementsAre("HEAD /op", "HEAD /op", "HEAD /op?next=/a"));
}

TEST_F(ReliableClientTest, ANonAsciiReferenceSurvivesUtf16) {
  CEXRequest sale = chipSale();
  sale.userReference = "Café 😀";
  client.encoding = XmlEncoding::utf16;
  const std::string answer = R"(<?xml version="1.0" encoding="utf-16"?><Response><TransactionDetails>)"
                             "<Reference>Café 😀</Reference></TransactionDetails></Response>";
  ASSERT_EQ(send(sale), kSuccess);
  EXPECT_EQ(client.response->userReference, "Café 😀");
  const auto post = server.requests(Gateway::posts()).at(0);
  EXPECT_EQ(post.headers.find("Content-Type"), "text/xml; charset=utf-16");
  // Converted back by an outside tool, so the check does not rest on the client's own conversion.
  EXPECT_THAT(sim::runCommand("iconv -f UTF-16 -t UTF-8", post.body).output, HasSubstr("<Reference>Café 😀<"));

  set("reliability.mode", false);
  // One byte at a time, so two-byte units and the surrogate pair of the emoji arrive split.
  // Reliability is off so that this answer goes to the POST and not to a HEAD.
  server.answerNext({.body = sim::runCommand("iconv -f UTF-8 -t UTF-16", answer).output, .pieceSize = 1});
  ASSERT_EQ(send(sale), kSuccess);
  EXPECT_EQ(client.response->userReference, "Café 😀");
}

TEST_F(ReliableClientTest, AsciiLosesCharactersButNotReliability) {
  CEXRequest sale = chipSale();
  sale.userReference = "Café";
  client.encoding = XmlEncoding::usAscii;
  ASSERT_EQ(send(sale), kSuccess);
  // A character that the encoding lacks becomes a question mark, and the exchange still runs
  // through to its acknowledgement.
  EXPECT_EQ(gateway.ledger().at(0).userReference, "Caf?");
  EXPECT_EQ(client.kevlarState, KevlarState::acknowledged);
}

TEST_F(PolledClientTest, TheThirdPollBringsTheAnswer) {
  const platform::Instant start = platform::now();
  gateway.answerNext({.answeredAtPoll = 3});
  ASSERT_EQ(send(chipSale()), kSuccess);
  ASSERT_THAT(traffic(), ElementsAre("HEAD /operation.cex", "POST /generic.cex", "GET /operation.cex",
                                     "GET /operation.cex", "GET /operation.cex", "POST /operation.cex"));
  const auto seen = server.requests();
  for (int i = 1; i <= 4; ++i) {
    // Request 0 is the HEAD. The POST leaves at 0 s and the polls at 5, 10 and 15 s: the first
    // poll, too, waits one interval.
    EXPECT_EQ(seen[i].arrival - start, (i - 1) * 5s);
    EXPECT_EQ(seen[i].headers.find("DeraReviV2-TransferMode"), "polled");
    EXPECT_EQ(seen[i].headers.find("DeraReviV2-TransferModePullIntervalTimeout"), "5000");
  }
  // The third poll is answered at once and the acknowledgement takes no time, so nothing is added
  // to the 15 s.
  EXPECT_EQ(elapsed(), 15s);
  EXPECT_EQ(client.response->resultCode, ResultCode::approved);
  EXPECT_EQ(client.kevlarState, KevlarState::acknowledged);
  EXPECT_FALSE(client.lastError);
}

TEST_F(PolledClientTest, PollingEndsWithTheServersTimeOut) {
  server.failAlways(HttpsFault::ignoreRequest, Gateway::posts());
  server.failAlways(HttpsFault::ignoreRequest, Gateway::polls());
  EXPECT_EQ(send(chipSale()), recoverable("Connection timeout", "none", kFirstGuid));
  // The POST is given one interval, 5 s, and polling then lasts for the server's full 45 s.
  EXPECT_EQ(elapsed(), 5s + 45s);
  EXPECT_EQ(server.requestCount(Gateway::posts()), 1u);
  // 45 s of polling at 5 s each make nine polls, while the sale itself is posted only once.
  EXPECT_EQ(server.requestCount(Gateway::polls()), 9u);
}

TEST_F(PolledClientTest, ALateAnswerNeverReachesTheNextStep) {
  // This approval would come at 7 s, but the client stops waiting for it at 5 s and polls instead.
  // The poll is answered 4 s later, at 9 s.
  server.answerNext({.body = "<Response><Result><LocalResult>0</LocalResult></Result></Response>", .delay = 7s},
                    Gateway::posts());
  server.answerNext({.body = "<Response><Result><LocalResult>1</LocalResult></Result></Response>", .delay = 4s},
                    Gateway::polls());
  server.answerNext({.body = "OK"}, Gateway::notifications());
  ASSERT_EQ(send(chipSale()), kSuccess);
  // The decline is the poll's answer. An approved result would mean that the late reply had been
  // taken for it.
  EXPECT_EQ(client.response->resultCode, ResultCode::declined);
  EXPECT_EQ(elapsed(), 9s);
}

TEST_F(PolledClientTest, OtherTypesWaitOneIntervalAndAreNotPolled) {
  server.failNext(HttpsFault::silent);
  // A type that is not polled gets no HEAD either, yet its wait is still cut to the interval, 5 s
  // instead of 45.
  EXPECT_EQ(send(bareRequest(RequestType::test)), recoverable("Connection timeout", "none"));
  EXPECT_THAT(traffic(), ElementsAre("POST /generic.cex"));
  EXPECT_EQ(elapsed(), 5s);
}

TEST_F(PolledClientTest, PollsAreAtLeastASecondApart) {
  set("transfer.mode.pull.interval.timeout", 0);
  gateway.answerNext({.answeredAtPoll = 3});
  EXPECT_EQ(send(chipSale()), kSuccess);
  // The interval of 0 is raised to one second, so the polls go out at 1, 2 and 3 s and the third
  // brings the answer.
  EXPECT_EQ(elapsed(), 3s);
}

}  // namespace
}  // namespace tessaro::derarevi
