/*
 * Keeps one process-wide sink behind a guard and hands it each written line, or drops the line
 * while no sink is set.
 */
#include "tessaro/platform/device/system_log.h"

#include <memory>

#include "tessaro/core/guarded.h"

namespace tessaro::platform::system_log {
namespace {

Guarded<std::shared_ptr<const console::Sink>>& currentSink() {
  static auto& sink = *new Guarded<std::shared_ptr<const console::Sink>>;
  return sink;
}

}  // namespace

bool isOn() { return currentSink().get() != nullptr; }

void write(std::string_view line) {
  // The local copy of the pointer keeps the sink alive during the call, even if setSink() replaces
  // it meanwhile.
  if (const auto sink = currentSink().get()) (*sink)(line);
}

void setSink(console::Sink sink) {
  currentSink().set(sink ? std::make_shared<const console::Sink>(std::move(sink)) : nullptr);
}

}  // namespace tessaro::platform::system_log
