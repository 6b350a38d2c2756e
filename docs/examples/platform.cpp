#include "tessaro/platform/device/console.h"
#include "tessaro/platform/threads/queues.h"
#include "tessaro/platform/threads/run_loop.h"

using namespace tessaro;
using platform::RunLoop;

/// Does slow work in the background and waits for it on the main loop, which stays responsive meanwhile.
void workInTheBackground() {
  const auto finished = std::make_shared<bool>(false);
  platform::runInBackground([finished] {
    platform::sleepFor(30s);
    RunLoop::main().post([finished] { *finished = true; });
  });

  platform::ScopedTimer progress;
  progress = RunLoop::main().postEvery(5s, [] { platform::console::write("Still working"); });
  if (!RunLoop::runUntil([&] { return *finished; }, 1min)) platform::console::write("Gave up");
}
