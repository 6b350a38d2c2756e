// Background work can outlive the library's store and settings.
#pragma once

#include "tessaro/derarevi/model/errors.h"

namespace tessaro::derarevi {

/// Runs an action that gives a `Result`. If the library has been disposed of, that is `storeOpenFailed`, not a throw.
template <typename Action>
auto unlessDisposed(Action action) -> decltype(action()) {
  try {
    return action();
  } catch (const Exception& exception) {
    if (exception.name != CEMInitialisationException) throw;
    return failWith(LibraryError::storeOpenFailed);
  }
}

}  // namespace tessaro::derarevi
