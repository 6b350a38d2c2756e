// What the platform's own sources share when they call OpenSSL. It names none of OpenSSL's headers.
#pragma once

#include <memory>

namespace tessaro::platform::crypto {

/// Starts OpenSSL without its clean-up at exit, which would pull its tables from under threads that still run.
/// Only the first initialisation in a process decides that, so it also happens before `main`.
void startOpenSsl();

template <auto free>
struct Freer {
  void operator()(auto* object) const { free(object); }
};

/// Owns an object of a C library: `Owned<X509, X509_free>`.
template <typename T, auto free>
using Owned = std::unique_ptr<T, Freer<free>>;

}  // namespace tessaro::platform::crypto
