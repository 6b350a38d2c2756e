// Both SOCKS parsers and the requests of the connection channel.
#include <fuzzer/FuzzedDataProvider.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "sim/ikor/terminal.h"
#include "tessaro/ikor/link/threads.h"
#include "tessaro/ikor/network/network_channel.h"
#include "tessaro/ikor/network/socks_proxy.h"
#include "tessaro/ikor/ppp/socks_messages.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/io/network.h"

using namespace tessaro;

namespace {

/// The input names hosts to connect to, so the process must have no way out.
void leaveTheNetwork() {
  // A network namespace alone needs privileges. An ordinary user may still get one together with a
  // new user namespace, which grants those rights inside it.
  if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    std::puts("Done nothing: no network namespace can be made here.");
    // Exits with 0, so a machine that forbids namespaces does not count as a failure.
    std::exit(0);
  }
  platform::setResolver([](const std::string&) { return std::vector{platform::IpAddress::loopback()}; });
  platform::console::setSink([](std::string_view) {});
}

void feedProxy(ByteView bytes) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) std::abort();
  const platform::FileDescriptor client(ends[0]);
  // Nothing reads the other end yet, so the input has to fit into the socket's buffer, or this
  // would block.
  if (write(client.number(), bytes.data(), bytes.size()) < 0) std::abort();
  // Gives the proxy an end of stream after the input, while the client end can still take its
  // replies.
  shutdown(client.number(), SHUT_WR);
  const auto proxy = std::make_shared<ikor::ICSocksProxy>();
  proxy->startSendReceive(ends[1]);
  // The limit is for inputs that leave the proxy waiting.
  platform::RunLoop::runUntil([&] { return !proxy->isSendingReceiving(); }, 100ms);
}

void feedChannel(FuzzedDataProvider& input) {
  // Terminal and channel are kept for all inputs and never destroyed. The terminal is plugged in
  // again if it was left unplugged.
  static auto& terminal = *new sim::IkorTerminal;
  if (!terminal.isPluggedIn()) terminal.plugIn();
  [[maybe_unused]] static const auto& channel = *new std::shared_ptr(ikor::ICNetwork::init());

  auto request = sim::IkorNode::message(input.ConsumeIntegralInRange<std::uint32_t>(0x60020006, 0x60020008));
  while (input.remaining_bytes() > 0) {
    const auto tag = 0x40002000 + input.PickValueInArray<std::uint32_t>({0xC0, 0xC1, 0xC2, 0xC3, 0xE0, 0xF0, 0xF1});
    const auto field = sim::IkorNode::bytes(tag, input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 9)));
    // Half of the fields are wrapped in a message with the same tag, so the channel also meets a
    // nested field where it may expect a plain value.
    request.fields.push_back(input.ConsumeBool() ? field : sim::IkorNode::message(tag, {field}));
  }
  terminal.sendMessage(sim::IkorTerminal::kNetwork, request);
  // Waiting for an empty task lets the work queued before it on that loop finish, before the
  // messages are taken.
  ikor::communicationRunLoop().postAndWait([] {});
  terminal.takeMessages(sim::IkorTerminal::kNetwork);
  terminal.takeReceived(sim::IkorTerminal::kNetwork);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // Has to run before any thread starts: a new user namespace is refused to a process with several
  // threads, and a network namespace applies only to the calling thread and those it creates
  // later.
  leaveTheNetwork();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ikor::ppp::parseSocksGreeting({data, size});
  ikor::ppp::SocksRequest::parse({data, size});
  feedProxy({data, size});
  FuzzedDataProvider input(data, size);
  feedChannel(input);
  return 0;
}
