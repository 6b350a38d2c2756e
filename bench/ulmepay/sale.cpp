/*
 * Holds two benchmarks that bound ratios of CPU time instead of absolute times, so the speed of
 * the machine largely cancels out. The first feeds reply frames of two sizes to the splitter. The
 * second runs sales and file transfers through the facade against simulated servers and a
 * simulated reader, and compares a sale with a plain replay of the requests that one sale made.
 */
#include "bench/kit/figures.h"
#include "sim/kit/sandbox.h"
#include "sim/services/maker_server.h"
#include "sim/services/recording_delegate.h"
#include "sim/ulmepay/shop.h"
#include "tessaro/facade/tessaro.h"
#include "tessaro/platform/time/simulated_clock.h"
#include "tessaro/ulmepay/middleware/commands.h"
#include "tessaro/ulmepay/middleware/middleware.h"

namespace tessaro::ulmepay {
namespace {

using platform::RunLoop;

void replyAssembly(benchmark::State& state) {
  // The frame is built in the capture, before the measured work runs, so only the splitting is
  // timed.
  const auto byteByByte = [](std::size_t size) {
    return [frame = buildLRCCmd(Bytes(size))] {
      ReplySplitter splitter;
      for (int round = 0; round < 20; ++round) {
        // Asking for a frame after each byte is the worst case: a splitter that rescanned its
        // buffer every time would cost about 100 times as much for ten times the bytes, far over
        // the limit of 12.
        for (const std::uint8_t& byte : frame) {
          splitter.append({&byte, 1});
          benchmark::DoNotOptimize(splitter.next());
        }
      }
    };
  };
  for (auto _ : state)
    bench::atMost(state, "60 kB reply / 6 kB reply", bench::cpuRatio(byteByByte(60'000), byteByByte(6000)), 12);
}
BENCHMARK(replyAssembly)->Iterations(1);

/// Sends the server's recorded requests again, with nothing around them.
bench::Work replayOf(sim::HttpsServer& server) {
  // The requests are copied, so later traffic doesn't change what is replayed. The server is held
  // by reference and must outlive the returned work.
  return [&server, requests = server.requests()] {
    for (const sim::HttpsRequest& request : requests) {
      const bool isPost = request.method == "POST";
      benchmark::DoNotOptimize(platform::http::send(
          {.method = isPost ? platform::HttpMethod::post : platform::HttpMethod::get,
           .url = server.url(request.target),
           .headers = {{"X-Authorization", request.headers.find("X-Authorization").value_or("none")}},
           .body = isPost ? std::optional(toBytes(request.body)) : std::nullopt}));
    }
  };
}

void saleAndTransfer(benchmark::State& state) {
  platform::SimulatedClock::install();
  const sim::Sandbox sandbox;
  const sim::ConsoleCapture quiet;
  sim::UlmepayShop shop;
  sim::MakerServer maker;
  maker.install();
  maker.setConfiguration(shop.configuration());
  const auto facade = Tessaro::initwith(maker.token(), maker.url(), std::make_shared<sim::RecordingDelegate>());
  RunLoop::runFor(1min);

  const auto sale = [&] {
    shop.nextCustomer(true);
    benchmark::DoNotOptimize(facade->processSale(Value::Map{{"Amount", "1234"}}));
    RunLoop::runFor(1min);
  };
  // Drops the start-up traffic, so that the replay below holds the requests of exactly one sale.
  shop.gateway().clearRequests();
  maker.https().clearRequests();
  sale();
  if (maker.reports().size() != 1) return state.SkipWithError("The sale failed");
  const auto bareExchanges = [gateway = replayOf(shop.gateway()), report = replayOf(maker.https())] {
    gateway();
    report();
  };
  const auto transferOf = [&](std::size_t size) {
    return [&, contents = Bytes(size)] {
      TenderStationMiddleware::getInstance().updateFile("file", contents);
      RunLoop::runFor(1h);
      if (shop.reader.file("file") != contents) state.SkipWithError("The file did not arrive");
      shop.reader.clearCommands();
      shop.reader.takeReceived();
    };
  };

  for (auto _ : state) {
    bench::atMost(state, "a sale / its bare HTTPS exchanges", bench::cpuRatio(sale, bareExchanges, 30), 1.5);
    // Set after the sale has been measured, so only the transfers run under this limit.
    shop.reader.limitWrites(512);
    bench::atMost(state, "2 MB file transfer / 200 kB", bench::cpuRatio(transferOf(2'000'000), transferOf(200'000)),
                  12);
  }
}
BENCHMARK(saleAndTransfer)->Iterations(1);

}  // namespace
}  // namespace tessaro::ulmepay
