#include "tessaro/platform/device/console.h"

#include <cstdio>
#include <memory>
#include <string>

#include "tessaro/core/guarded.h"

namespace tessaro::platform::console {
namespace {

Guarded<std::shared_ptr<const Sink>>& currentSink() {
  static auto& sink = *new Guarded<std::shared_ptr<const Sink>>;
  return sink;
}

}  // namespace

void write(std::string_view line) {
  if (const auto sink = currentSink().get()) return (*sink)(line);
  // One call, so that lines from several threads do not mingle.
  const std::string text = std::string(line) + '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void setSink(Sink sink) { currentSink().set(sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr); }

}  // namespace tessaro::platform::console
