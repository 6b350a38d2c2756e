// One XML request to the vOrirer gateway.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/error.h"
#include "tessaro/maldora/fields.h"

namespace tessaro::platform {
struct HttpResponse;
}

namespace tessaro::maldora {

class HttpsPostRequest;

class vOrirerPostDelegate {
 public:
  virtual ~vOrirerPostDelegate() = default;

  virtual void vOrirerPostFailedForRequest(HttpsPostRequest& request, const Error& error) = 0;
  /// Whatever the HTTP status.
  virtual void vOrirerPostCompletedForRequest(HttpsPostRequest& request, ByteView data) = 0;
};

/// Serves one post, and keeps itself alive until that ends.
class HttpsPostRequest : public std::enable_shared_from_this<HttpsPostRequest> {
 public:
  static std::shared_ptr<HttpsPostRequest> initWithHost(std::string host, std::string storeId, std::string apiToken,
                                                        std::weak_ptr<vOrirerPostDelegate> delegate);

  /// The outcome comes later: on the main loop with `delay`, else on the caller's.
  void HttpsPostWithParams(const Fields& params, std::string_view request);
  void HttpsPostWithParams(const Fields& params, std::string_view request, bool withDelay);

  std::string host;
  std::string storeId;
  std::string apiToken;
  /// Absent for a host that is none of the gateways. A post then fails without sending anything.
  OptionalText servletPath;
  bool delay = false;
  std::weak_ptr<vOrirerPostDelegate> responseDelegate;
  Bytes vOrirerResponseData;
  std::optional<Error> conError;
  /// For the caller's own use.
  Fields vOrirerRequestParams;

 private:
  HttpsPostRequest() = default;

  std::string bodyFor(const Fields& params, std::string_view request) const;
  void finish(Result<platform::HttpResponse> response);
  void callCompletedDelegate();
  void callFailedDelegate();
};

}  // namespace tessaro::maldora
