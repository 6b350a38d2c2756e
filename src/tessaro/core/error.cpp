/*
 * Builds failed results and prints errors on one line without their `info`; the `fail` that takes
 * separate parts packs them into an `Error` for the other.
 */
#include "tessaro/core/error.h"

#include <ostream>

namespace tessaro {

void PrintTo(const Error& error, std::ostream* stream) {
  *stream << error.domain << " " << error.code << ": " << error.description;
}

tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

tl::unexpected<Error> fail(std::string_view domain, int code, std::string description) {
  return fail(Error{std::string(domain), code, std::move(description)});
}

}  // namespace tessaro
