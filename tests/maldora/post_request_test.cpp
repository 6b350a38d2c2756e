/*
 * Posts a request to a simulated HTTPS server and checks what arrives there and what the listener
 * hears. post() builds the request, then runs the clock until the listener has an outcome, either
 * the reply's text or "failed". The host must first be entered in gatewayHosts(), or nothing is
 * sent.
 */
#include "tessaro/maldora/gateway/post_request.h"

#include "sim/kit/fixture.h"
#include "sim/kit/https_server.h"
#include "tessaro/maldora/gateway/settings.h"

namespace tessaro::maldora {
namespace {

struct Listener : vOrirerPostDelegate {
  void vOrirerPostFailedForRequest(HttpsPostRequest&, const Error&) override { outcome = "failed"; }
  void vOrirerPostCompletedForRequest(HttpsPostRequest&, ByteView data) override { outcome = toText(data); }

  OptionalText outcome;
};

class PostRequestTest : public sim::SimulatedTest {
 protected:
  std::string post() {
    const auto listener = std::make_shared<Listener>();
    // The store, token and value contain markup characters, so the expected body shows that each
    // is escaped.
    HttpsPostRequest::initWithHost(server.hostAndPort(), "s<", "t&", listener)
        ->HttpsPostWithParams({{"name", "é>"}}, "emvdata_add");
    // Two minutes leave room for the request's own 60 s limit to strike first.
    EXPECT_TRUE(runUntil([&] { return listener->outcome.has_value(); }, 2min));
    return listener->outcome.value_or("");
  }

  sim::HttpsServer server{[](const sim::HttpsRequest&) { return sim::HttpsReply{.status = 500, .body = "sorry"}; }};
};

TEST_F(PostRequestTest, PostsTheEnvelopeAndIgnoresTheStatus) {
  gatewayHosts().set({.usProduction = server.hostAndPort()});
  EXPECT_EQ(post(), "sorry");
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.path, "/gateway_us/servlet/MpgRequest");
  EXPECT_EQ(request.headers.find("Content-Type"), "text/xml;");
  EXPECT_EQ(request.headers.find("User-Agent"), "IOS API REZARI - 1.0.0.12");
  EXPECT_EQ(request.body,
            R"(<?xml version="1.0" encoding="UTF-8"?><request><store_id>s&lt;</store_id><api_token>t&amp;</api_token>)"
            "<emvdata_add><name>é&gt;</name></emvdata_add></request>");

  server.failNext(sim::HttpsFault::silent);
  EXPECT_EQ(post(), "failed");
  // Counted from the start of the test, so the first post took no simulated time.
  EXPECT_EQ(elapsed(), 60s);
}

TEST_F(PostRequestTest, SendsNothingToAnUnknownHost) {
  EXPECT_EQ(post(), "failed");
  EXPECT_EQ(server.requestCount(), 0U);
}

}  // namespace
}  // namespace tessaro::maldora
