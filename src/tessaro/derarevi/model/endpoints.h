// Where terminal management and the merchant web service are, and how an exchange with them is made.
#pragma once

#include <string>
#include <string_view>

#include "tessaro/core/error.h"
#include "tessaro/platform/http/http.h"

namespace tessaro::derarevi {

/// Each address is "https://host", perhaps with a port. The defaults are reserved names that reach nobody.
struct DeraReviEndpoints {
  std::string liveTms = "https://tms.derarevi.example";
  std::string testTms = "https://test-tms.derarevi.example";
  std::string liveWebService = "https://services.derarevi.example";
  std::string testWebService = "https://test-services.derarevi.example";
  std::string webServiceNamespace = "https://services.derarevi.example/";
};

/// From any thread.
DeraReviEndpoints endpoints();
void setEndpoints(DeraReviEndpoints endpoints);

/// Blocks for up to 45 seconds. A redirect is not followed, as the body holds credentials. The error is the platform's.
[[nodiscard]] Result<platform::HttpResponse> postDocument(std::string url, platform::HttpHeaders headers,
                                                          std::string_view document);

/// `cannotConnect`, `badUrl`, or `transportFailed` with the platform's description.
Error getCemErrorFromNsUrlError(const Error& urlError);

/// The body of an answer with status 200. Anything else becomes an error of the library's domain.
[[nodiscard]] Result<Bytes> acceptedBody(Result<platform::HttpResponse> answer);

inline constexpr int kHttpOk = 200;

}  // namespace tessaro::derarevi
