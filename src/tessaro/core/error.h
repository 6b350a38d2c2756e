// The two ways to fail: an `Error` for what can go wrong, an `Exception` for a caller's misuse.
#pragma once

#include <tl/expected.hpp>

#include <exception>
#include <iosfwd>
#include <string>
#include <string_view>

#include "tessaro/core/value.h"

namespace tessaro {

struct Error {
  std::string domain;
  int code = 0;
  std::string description;
  /// Further facts under keys that the domain defines. Usually empty.
  Value::Map info;

  bool operator==(const Error&) const = default;
};

/// Lets GoogleTest show an error.
void PrintTo(const Error& error, std::ostream* stream);

/// A value, or the reason that there is none. Functions that return one are `[[nodiscard]]`.
template <typename T = void>
using Result = tl::expected<T, Error>;

/// The failed `Result` of any type: `return fail(answer.error());`
tl::unexpected<Error> fail(Error error);
tl::unexpected<Error> fail(std::string_view domain, int code, std::string description = {});

/// Thrown at a caller who breaks an operation's rules. Never caused by what a peer sends.
struct Exception : std::exception {
  Exception(std::string_view name, std::string_view reason) : name(name), reason(reason) {}
  const char* what() const noexcept override { return reason.c_str(); }

  std::string name;
  std::string reason;
};

}  // namespace tessaro
