/*
 * Stores callbacks in the order they arrive, hands out filtered copies, and passes each new one to
 * the reaction, if one is set.
 */
#include "sim/services/recording_delegate.h"

#include <ostream>

namespace tessaro::sim {

void PrintTo(const Callback& callback, std::ostream* stream) {
  *stream << callback.name << '(' << callback.argument.description() << ") ";
  if (callback.error) PrintTo(*callback.error, stream);
}

std::vector<Callback> RecordingDelegate::callbacks(std::string_view name) const {
  auto chosen = callbacks_.get();
  std::erase_if(chosen, [name](const Callback& callback) { return !name.empty() && callback.name != name; });
  return chosen;
}

void RecordingDelegate::record(const Callback& callback) {
  callbacks_.with([&](auto& recorded) { recorded.push_back(callback); });
  // Runs after the guarded push has ended, so a reaction can itself call `callbacks`.
  if (const auto reaction = reaction_.get()) reaction(callback);
}

}  // namespace tessaro::sim
