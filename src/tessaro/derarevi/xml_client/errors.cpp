/*
 * Builds the client's errors, storing the message a second time in the info under a key that sets
 * validation errors apart.
 */
#include "tessaro/derarevi/xml_client/errors.h"

namespace tessaro::derarevi {

Error makeXmlClientError(XmlClientError code, std::string_view message) {
  Error error{std::string(DeraReviXmlErrorDomain), static_cast<int>(code), std::string(message)};
  error.info.emplace(
      code == XmlClientError::validation ? DeraReviXmlErrorKeyValidationError : DeraReviXmlErrorMessageKey, message);
  return error;
}

}  // namespace tessaro::derarevi
