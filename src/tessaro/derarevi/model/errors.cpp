/*
 * Builds errors in the library's domain from an enumerator or a plain number; each failWith wraps
 * the result of makeError as a failed Result.
 */
#include "tessaro/derarevi/model/errors.h"

namespace tessaro::derarevi {

Error makeError(LibraryError code) { return makeError(codeOf(code)); }

Error makeError(int code) { return {.domain = std::string(ErrorDomain), .code = code}; }

tl::unexpected<Error> failWith(LibraryError code) { return fail(makeError(code)); }

tl::unexpected<Error> failWith(int code) { return fail(makeError(code)); }

void throwNotInitialised() { throw Exception(CEMInitialisationException, "DeraReviMobile hasn't been initialised"); }

}  // namespace tessaro::derarevi
