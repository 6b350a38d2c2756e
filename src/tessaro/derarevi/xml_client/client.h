// Sends one request to the XML gateway and gives back its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/derarevi/peer_names.h"
#include "tessaro/derarevi/xml_client/errors.h"
#include "tessaro/derarevi/xml_client/options.h"
#include "tessaro/derarevi/xml_client/request.h"
#include "tessaro/derarevi/xml_client/request_text_parser.h"
#include "tessaro/derarevi/xml_client/response.h"
#include "tessaro/platform/http/headers.h"

namespace tessaro::platform {
struct HttpRequest;
}

namespace tessaro::derarevi {

/// How far a reliable exchange got.
enum class KevlarState {
  idle = 0,
  tokenRequested = 1,
  tokenReceived = 2,
  requestSent = 3,
  answerReceived = 4,
  notificationSent = 5,
  acknowledged = 6,
};

/// A client belongs to one thread, which each call blocks until it is over.
class CEXClient : private CEXClientRequestXmlParserDelegate {
 public:
  static std::string_view deraReviXmlSdkName() { return kXmlSdkName; }
  static std::string_view deraReviXmlSdkVersion() { return kXmlSdkVersion; }

  static Value::Map configOptions();
  [[nodiscard]] static Result<Value> getConfigOption(std::string_view key);
  [[nodiscard]] static Result<> setConfigOption(std::string_view key, Value value);

  /// Whether the reliability mode applies to requests of that type.
  static bool isKevlarMessageType(RequestType type);
  /// What a caller must do about a transaction whose exchange failed in that state.
  static std::string_view kevlarRecoveryAction(RequestType type, const std::optional<CEXResponse>& response,
                                               KevlarState state);

  void addServerUrl(CEXServerUrl server) { serverUrls.push_back(std::move(server)); }
  /// Throws for a time-out below 30000 milliseconds.
  void addServerUrl(std::string url, std::int64_t timeout) { addServerUrl({std::move(url), timeout}); }

  /// Validates and writes `request`. Only `CEXRequest::validate` tells why a request is invalid.
  [[nodiscard]] Result<std::string> requestAsString();
  /// Sends `request`, and leaves a new one in its place.
  [[nodiscard]] Result<> processRequest();
  /// Sends a finished request text. On failure `response` may still hold an approval: the error's recovery action
  /// says what to do about it.
  [[nodiscard]] Result<> processRequest(OptionalText requestXml);

  void resetClient();
  void parseRequestInfo(std::string_view requestXml);
  /// Sets the "Content-Type" that names the client's encoding.
  void setXmlEncoding(platform::HttpRequest& httpRequest) const;

  // What to send. The servers are tried in order.
  std::vector<CEXServerUrl> serverUrls;
  XmlEncoding encoding = XmlEncoding::utf8;
  std::optional<CEXRequest> request = CEXRequest{};

  // What the latest call left behind.
  std::optional<CEXResponse> response;
  std::optional<CEXRequestInfo> requestInfo;
  bool parsingSuccessful = false;
  KevlarState kevlarState = KevlarState::idle;
  /// The gateway's name for the latest reliable exchange, by which it can be voided even if no answer came.
  OptionalText operationReference;
  /// Those of the latest answer with status 200.
  std::optional<platform::HttpHeaders> responseHeaders;
  /// After a failed token request or notification, this is the cause of the error that the call returned.
  std::optional<Error> lastError;

 private:
  void parserFinishedParsing(bool success, CEXRequestInfo info) override;
  tl::unexpected<Error> refuse(XmlClientError code, std::string_view message);
};

}  // namespace tessaro::derarevi
