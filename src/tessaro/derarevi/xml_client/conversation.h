// Everything that one call says to one server: token, request, polls, notification. Internal to the XML client.
#pragma once

#include <optional>
#include <string_view>

#include "tessaro/derarevi/xml_client/client.h"
#include "tessaro/derarevi/xml_client/exchange.h"

namespace tessaro::derarevi {

/// Reports its progress in the client's fields. A step that fails returns false and leaves its cause in `lastError`.
class ServerConversation {
 public:
  ServerConversation(CEXClient& client, const CEXServerUrl& server, const XmlClientOptions& options);

  /// How the call ends, or nothing if the next server is to be tried.
  [[nodiscard]] std::optional<Result<>> run(std::string_view requestXml);

 private:
  bool fetchToken();
  bool post(std::string_view requestXml);
  bool poll();
  bool notify();

  /// Sends the request or a poll, and parses what comes back.
  bool fetchResponse(platform::HttpRequest request);
  tl::expected<platform::HttpResponse, ExchangeFailure> send(platform::HttpRequest request);

  platform::HttpRequest makeRequest(platform::HttpMethod method, std::string url, platform::Duration timeout) const;
  void askForPolledTransfer(platform::HttpRequest& request) const;
  std::string operationUrl() const;
  platform::Duration pullInterval() const;
  /// An error that tells the caller what to do about the transaction.
  Error recoverableError(std::string_view message) const;
  void advanceTo(KevlarState state);

  CEXClient& client_;
  const CEXServerUrl& server_;
  const XmlClientOptions& options_;
  const CEXRequestInfo& info_;
  const platform::Charset charset_;
  const bool reliable_;
  OptionalText token_;
  OptionalText guid_;
};

}  // namespace tessaro::derarevi
