/*
 * Measures two pieces of work against budgets: turning a grey picture into a 1-bit bitmap, as an
 * absolute time, and handling a TLV tree, as the ratio between a large and a small one. The ratio
 * shows how the cost grows, whatever the speed of the machine.
 */
#include "bench/kit/figures.h"
#include "tessaro/ikor/link/message.h"
#include "tessaro/ikor/printing/bitmap_helper.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::ikor {
namespace {

void fullPageToBitmap(benchmark::State& state) {
  platform::console::setSink([](std::string_view) {});
  auto page = platform::Image::filled(384, 1024, platform::kWhitePixel);
  // The sum wraps at 256, which gives diagonal ramps through every grey level: x = 200, y = 100
  // gives 300 - 256 = 44. A plain page would not exercise the choice between black and white.
  for (std::size_t y = 0; y < page.height; ++y) {
    for (std::size_t x = 0; x < page.width; ++x)
      page.setPixel(x, y, platform::Pixel::grey(static_cast<std::uint8_t>(x + y)));
  }
  const auto convert = [&] {
    benchmark::DoNotOptimize(iBPHelper::convertBitmapToMonochrome(*iBPHelper::scaleToFit(page)));
  };
  for (auto _ : state)
    bench::atMost(state, "384 x 1024 picture to 1-bit bitmap, ms", 1000 * bench::cpuSeconds(convert), 10);
}
BENCHMARK(fullPageToBitmap)->Iterations(1);

/// Builds, copies, writes and reads a tree that is as deep as it is wide.
void useTree(int levels) {
  ICTLVTreeBuilder tree(0);
  TlvNode* deepest = tree.treeId();
  for (int level = 0; level < levels; ++level) {
    // Each level adds two nodes, one through the builder and one below the deepest node so far, so
    // 5,000 levels make 10,000 nodes.
    tree.addChildWithTag(1, 0, 4);
    deepest = TlvTree_AddChildInteger(deepest, 2, 0, 4);
  }
  TlvTree_Release(TlvTree_Copy(tree.treeId()));
  benchmark::DoNotOptimize(ICTLVTreeParser::initWithRawData(tree.serializedBuffer())->processTLVTree()->fields());
}

void treeCostIsLinear(benchmark::State& state) {
  const auto large = [] { useTree(5000); };
  const auto small = [] { useTree(500); };
  for (auto _ : state)
    bench::atMost(state, "TLV tree of 10,000 nodes / 1,000 nodes", bench::cpuRatio(large, small), 15);
}
BENCHMARK(treeCostIsLinear)->Iterations(1);

}  // namespace
}  // namespace tessaro::ikor
