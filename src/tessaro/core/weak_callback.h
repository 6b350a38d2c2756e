// Closures that do not keep their object alive.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace tessaro {

/// A closure that calls `action(*object, arguments...)` if the object is still there, and holds it for the call.
///
///     loop.postAfter(2s, weakCallback(weak_from_this(), &Reader::onTimeout));
///     loop.post(weakCallback(delegate_, [result](ReaderDelegate& delegate) { delegate.onResult(result); }));
template <typename Object, typename Action>
auto weakCallback(std::weak_ptr<Object> object, Action action) {
  return [object = std::move(object), action = std::move(action)](auto&&... arguments) mutable {
    if (const auto alive = object.lock()) std::invoke(action, *alive, std::forward<decltype(arguments)>(arguments)...);
  };
}

}  // namespace tessaro
