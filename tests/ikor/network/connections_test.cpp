// The connection channel and the stream proxy, against loopback servers.
#include <sys/socket.h>

#include "sim/ikor/terminal.h"
#include "sim/kit/fixture.h"
#include "tessaro/ikor/network/network_channel.h"
#include "tessaro/ikor/network/socks_proxy.h"
#include "tests/ikor/network/peers.h"

namespace tessaro::ikor {
namespace {

using platform::TcpSocket;
using sim::hex;
using sim::IkorNode;
using testing::ElementsAre;

// Tags of messages that the channel sends to the terminal, for use with messages().
constexpr std::uint32_t kConnectReply = 0x61020006;
constexpr std::uint32_t kHostData = 0x6001000A;
constexpr std::uint32_t kDisconnected = 0x6001000B;

class ConnectionChannelTest : public sim::RealClockTest {
 protected:
  struct Application : ICNetworkDelegate {
    void networkDidConnectToHost(const Host& host, std::uint16_t) override { note("connected", host); }
    void networkFailedToConnectToHost(const Host& host, std::uint16_t) override { note("failed", host); }
    void networkDidDisconnectFromHost(const Host& host, std::uint16_t) override { note("closed", host); }
    void note(std::string_view event, const Host& host) {
      // A request may name no usable host, which is recorded as "-". The port is left out because
      // the servers' ports differ from run to run.
      events.with([&](std::string& all) { all += fmt::format("{} {};", event, host.value_or("-")); });
    }
    Guarded<std::string> events;
  };

  ConnectionChannelTest() {
    terminal.plugIn();
    channel = ICNetwork::sharedChannel();
    channel->setDelegate(application);
  }

  void request(std::uint32_t tag, std::vector<IkorNode> fields) {
    terminal.sendMessage(sim::IkorTerminal::kNetwork, IkorNode::message(tag, std::move(fields)));
  }
  void connect(std::uint16_t port) {
    request(0x60020006, {IkorNode::number(0x400020C2, port, 2), IkorNode::bytes(0x400020C0, hex("7F000001"))});
  }
  // Sends the data as the terminal would, in messages of at most 8000 bytes: 100,000 bytes become
  // twelve full pieces and one of 4000.
  void write(std::uint32_t socket, ByteView data) {
    for (ByteReader reader(data); !reader.atEnd();) {
      const ByteView piece = *reader.bytes(std::min<std::size_t>(reader.remaining(), 8000));
      request(0x60020008, {IkorNode::number(0x400020F0, socket, 4), IkorNode::bytes(0x400020F1, piece)});
    }
  }

  // Filters everything received so far and takes nothing away, so a test can wait for a message
  // and then still inspect it.
  std::vector<IkorNode> messages(std::uint32_t tag) const {
    auto all = terminal.messages(sim::IkorTerminal::kNetwork);
    std::erase_if(all, [tag](const IkorNode& message) { return message.tag != tag; });
    return all;
  }
  bool awaitMessage(std::uint32_t tag) const {
    return runUntil([&] { return !messages(tag).empty(); });
  }
  // Compares the whole record, so a missing, extra or misplaced event makes the wait fail.
  bool awaitEvents(std::string_view events) const {
    return runUntil([&] { return application->events.get() == events; });
  }
  // A successful reply has status 0 and the new socket's number; a failed one has status 1 and
  // socket 0.
  static IkorNode reply(std::uint32_t status, std::uint32_t socket) {
    return IkorNode::message(kConnectReply,
                             {IkorNode::number(0x400020D0, status, 4), IkorNode::number(0x400020D1, socket, 4)});
  }

  sim::IkorTerminal terminal;
  const std::shared_ptr<Application> application = std::make_shared<Application>();
  std::shared_ptr<ICNetwork> channel;
};

TEST_F(ConnectionChannelTest, BytesGoBothWaysUntilTheServerCloses) {
  const Bytes sent = noise(100'000);
  // The server returns exactly what it was sent and is then done, which ends the connection from
  // its side.
  const Server server([&](TcpSocket& socket) { EXPECT_TRUE(socket.sendAll(receiveUpTo(socket, sent.size()))); });
  connect(server.port());
  ASSERT_TRUE(awaitMessage(kConnectReply));
  write(1, sent);
  ASSERT_TRUE(awaitMessage(kDisconnected));

  Bytes returned;
  for (const IkorNode& message : messages(kHostData)) {
    // Host data comes in pieces of at most 1024 bytes, so these 100,000 bytes need at least 98
    // messages, joined here in order of arrival.
    EXPECT_LE(message.valueOf(0x40002131).size(), 1024U);
    append(returned, message.valueOf(0x40002131));
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing both buffers.
  EXPECT_TRUE(returned == sent);
  EXPECT_THAT(messages(kConnectReply), ElementsAre(reply(0, 1)));
  EXPECT_TRUE(awaitEvents("connected 127.0.0.1;closed 127.0.0.1;"));
  EXPECT_EQ(messages(kDisconnected).size(), 1U);
}

TEST_F(ConnectionChannelTest, DataWrittenBeforeACloseReachesASlowServer) {
  // More than the kernel's buffers hold, so that some of it is still in the channel at the close.
  const Bytes sent = noise(8'000'000);
  // Keeps the server from reading until the test has seen the close reported.
  platform::Semaphore mayRead;
  std::atomic<bool> arrived = false;
  const Server server([&](TcpSocket& socket) {
    mayRead.acquireWithin(100s);
    // With no limit on the size, this reads until the connection ends, so it also shows that the
    // channel does close it once the data is through.
    arrived = receiveUpTo(socket, SIZE_MAX) == sent;
  });
  connect(server.port());
  ASSERT_TRUE(awaitMessage(kConnectReply));
  write(1, sent);
  request(0x60020007, {IkorNode::number(0x400020E0, 1, 4)});
  // The application hears of the close while the server has not read a byte, so the report does
  // not wait for the remaining data.
  EXPECT_TRUE(awaitEvents("connected 127.0.0.1;closed 127.0.0.1;"));
  mayRead.release();
  EXPECT_TRUE(runUntil([&] { return arrived.load(); }));
  // A close the terminal asked for itself is not announced back to it.
  EXPECT_THAT(messages(kDisconnected), ElementsAre());
}

TEST_F(ConnectionChannelTest, FailuresAndADetachAreToldOnce) {
  const Server server(echo);
  // Nothing is expected to listen on port 1, so the attempt is refused, which the terminal learns
  // through a kDisconnected message.
  connect(1);
  ASSERT_TRUE(awaitMessage(kDisconnected));
  // A close without a socket number and data without content cause neither a connect reply nor an
  // event.
  request(0x60020007, {});
  request(0x60020008, {IkorNode::number(0x400020F0, 1, 2)});
  // Two bytes are no IPv4 address, so the host stays empty and the event reads "failed -".
  request(0x60020006, {IkorNode::bytes(0x400020C0, hex("7F00"))});
  // The ten bytes include the closing zero of "localhost", which must not show up in the host name
  // reported below.
  request(0x60020006,
          {IkorNode::bytes(0x400020C3, asBytes({"localhost", 10})), IkorNode::number(0x400020C2, server.port(), 2)});
  EXPECT_TRUE(runUntil([&] { return messages(kConnectReply).size() == 2; }));
  // The good connection has number 2 although no other succeeded, so a failed attempt uses up a
  // number.
  EXPECT_THAT(messages(kConnectReply), ElementsAre(reply(1, 0), reply(0, 2)));
  // Unplugging ends the connection that is still open, which the application sees as the final
  // "closed localhost".
  terminal.unplug();
  EXPECT_TRUE(awaitEvents("failed 127.0.0.1;failed -;connected localhost;closed localhost;"));
}

class SocksProxyTest : public sim::RealClockTest {
 protected:
  struct Application : ICSocksProxyDelegate {
    void _sendreceiveDidStart() override {}
    // An empty status means an ordinary end; otherwise it holds the error text.
    void _sendreceiveDidStopWithStatus(const std::optional<std::string>& status) override { stops.push_back(status); }
    void _updateStatus(const std::string&) override {}
    void _uploadData(std::size_t count) override { uploaded += count; }
    void _downloadData(std::size_t count) override { downloaded += count; }

    std::vector<std::optional<std::string>> stops;
    std::size_t uploaded = 0;
    std::size_t downloaded = 0;
  };

  SocksProxyTest() {
    proxy->delegate = application;
    // The main run loop accepts the clients, so connections are taken only while the test's own
    // thread is running that loop, as serve() does.
    listener.schedule(platform::RunLoop::main(), [this](TcpSocket client) {
      const platform::FileDescriptor socket = std::move(client).release();
      // A small buffer makes the client the slow side.
      constexpr int kSendBuffer = 4096;
      setsockopt(socket.number(), SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
      // The proxy gets a duplicate because this descriptor closes at the end of the handler. Both
      // refer to the same socket, so the buffer size set above still holds.
      EXPECT_TRUE(proxy->startSendReceive(dup(socket.number())));
    });
  }

  /// Serves the proxy while `client` runs, and until the proxy has stopped.
  void serve(const platform::Task& client) {
    std::atomic<bool> isDone = false;
    // The client blocks on its socket and needs its own thread, as this one has to keep the run
    // loop going.
    const platform::Thread thread("client", [&] {
      client();
      isDone = true;
    });
    // The proxy is also idle before the client has connected, so isDone is needed to tell the end
    // from the beginning. The limit is longer than curl's 140 seconds, so curl gives up first.
    EXPECT_TRUE(runUntil([&] { return isDone && !proxy->isSendingReceiving(); }, 150s));
  }

  TcpSocket connect() const {
    TcpSocket socket = TcpSocket::open().value();
    EXPECT_TRUE(socket.connect(platform::IpAddress::loopback(), listener.port()));
    return socket;
  }

  const std::shared_ptr<Application> application = std::make_shared<Application>();
  const std::shared_ptr<ICSocksProxy> proxy = std::make_shared<ICSocksProxy>();
  platform::TcpListener listener = platform::TcpListener::listen({.address = platform::IpAddress::loopback()}).value();
};

TEST_F(SocksProxyTest, ASlowCurlGetsAllOfAnAnswerThatEndsByClosing) {
  const Bytes body = noise(1'000'000);
  const Server web([&](TcpSocket& socket) {
    EXPECT_TRUE(socket.receive(1000));
    // Without a Content-Length, only the close of the connection marks the end of the body, so
    // bytes lost at the close would shorten the output.
    EXPECT_TRUE(socket.sendAll(ByteWriter{}.text("HTTP/1.0 200 OK\r\n\r\n").bytes(body).view()));
  });
  serve([&] {
    // The proxy, not curl, resolves the host name here, and the rate limit keeps curl reading more
    // slowly than the web server sends.
    const auto curl =
        sim::runCommand(fmt::format("curl -s -m 140 --noproxy '' --limit-rate 1M --socks5-hostname 127.0.0.1:{} "
                                    "http://localhost:{}/",
                                    listener.port(), web.port()));
    EXPECT_EQ(curl.status, 0);
    EXPECT_TRUE(curl.output == asText(body));
  });
  EXPECT_THAT(application->stops, ElementsAre(std::nullopt));
  // The status line and the blank line are 19 bytes; the SOCKS replies are not counted.
  EXPECT_EQ(application->downloaded, body.size() + 19);
}

TEST_F(SocksProxyTest, RefusalsStartOverAndDataRightBehindTheRequestIsRelayed) {
  const Bytes sent = noise(500'000);
  std::atomic<bool> arrived = false;
  const Server server([&](TcpSocket& socket) { arrived = receiveUpTo(socket, SIZE_MAX) == sent; });
  serve([&] {
    TcpSocket socket = connect();
    // Address type 4, sixteen zero bytes and port 0x0050, which is 80.
    const std::string ipv6 = "04" + std::string(32, '0') + "0050";
    // The greeting arrives in two parts and offers only method 2, which the proxy refuses with FF.
    // The connection stays open for a new greeting.
    EXPECT_TRUE(socket.sendAll(hex("05 01")) && socket.sendAll(hex("02")));
    EXPECT_EQ(receiveUpTo(socket, 2), hex("05 FF"));
    EXPECT_TRUE(socket.sendAll(hex("05 01 00  05 01 00" + ipv6)));
    // Two bytes accept the greeting and 22 refuse the address type with code 8, repeating the
    // address. After that the proxy again expects a greeting.
    EXPECT_EQ(receiveUpTo(socket, 24), hex("05 00  05 08 00" + ipv6));
    // Greeting, request and data go out together, so the proxy may read data along with the
    // request and has to pass it on.
    EXPECT_TRUE(socket.sendAll(
        ByteWriter{}.bytes(hex("05 01 00  05 01 00 01 7F000001")).u16be(server.port()).bytes(sent).view()));
    // Twelve bytes are read so that the whole reply is consumed, but only ten are compared; the
    // last two hold the port.
    EXPECT_TRUE(startsWith(receiveUpTo(socket, 12), hex("05 00  05 00 00 01 7F000001")));
  });
  EXPECT_TRUE(runUntil([&] { return arrived.load(); }));
  EXPECT_EQ(application->uploaded, sent.size());

  serve([&] {
    TcpSocket socket = connect();
    EXPECT_TRUE(socket.sendAll(hex("04 01")));
    // Version 4 gets no reply at all, just the end of the connection.
    EXPECT_EQ(receiveUpTo(socket, 1), Bytes{});
  });
  EXPECT_THAT(application->stops, ElementsAre(std::nullopt, "Unsupported SOCKS protocol"));
}

}  // namespace
}  // namespace tessaro::ikor
