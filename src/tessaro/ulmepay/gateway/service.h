// Requests to the UlmePay gateway over its form, SOAP and REST interfaces.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/error.h"
#include "tessaro/platform/http/http.h"
#include "tessaro/ulmepay/gateway/failures.h"
#include "tessaro/ulmepay/gateway/form.h"
#include "tessaro/ulmepay/gateway/security_token.h"
#include "tessaro/ulmepay/gateway/transaction_response.h"

namespace tessaro::ulmepay {

/// Called once, on the main loop. An empty one means that nobody is told.
template <typename T>
using Completion = std::function<void(T)>;

/// Anything that can write the inside of a SOAP customer record.
class SoapCustomer {
 public:
  virtual ~SoapCustomer() = default;
  virtual std::string getXML() const = 0;
};

struct ReceiptRequest {
  std::string refnum;
  /// Empty means "HTML".
  std::string receiptcontenttype;
};

struct ParamterInfo {
  std::string terminalinfo;
  std::string libraryversion;
};

struct TerminalFile {
  /// The file's bytes.
  Bytes hashdata;
  std::string filename;
};

/// A small value, made for one request. Each operation blocks for up to a minute; its `Async` twin runs it on a
/// thread of its own, with its own copy of the service and the arguments, and returns at once. A sale, a refund, a
/// void or a new customer without a completion is a caller's error, which throws before anything is sent; the other
/// requests then tell nobody.
class TenderStationUesoapService {
 public:
  using Response = TenderStationTransactionResponse;
  using Token = TenderStationSecurityToken;
  /// The JSON object of a REST reply; nothing if the request failed or the reply is no object.
  using RestReply = std::optional<Value>;

  /// Forces a base URL. The empty text leaves the choice to the settings' mode.
  void setHost(std::string host) { useHost_ = std::move(host); }
  std::string getURL(std::string_view path) const;

  // The form interface, with the credentials of the settings. A failure is a response whose `Result` is "E".

  /// A sale, an authorisation or a decline report, as the request's "command" says.
  Response runTransaction(FormRequest request) const;
  Response runRefundTrans(FormRequest request) const;
  Response voidReleaseTransaction(FormRequest request) const;
  /// "adjust", which uploads the card's final chip data.
  Response captureTransaction(FormRequest request) const;
  Response captureSignature(FormRequest request) const;
  [[nodiscard]] static Result<std::string> postToURL(std::string url, std::string_view data);

  void runTransactionAsync(FormRequest request, Completion<Response> runTransactionComplete) const;
  void runRefundTransAsync(FormRequest request, Completion<Response> refundTransactionComplete) const;
  void voidReleaseTransactionAsync(FormRequest request, Completion<Response> voidReleaseTransactionComplete) const;
  void captureTransactionAsync(FormRequest request, Completion<Response> captureTransComplete) const;
  void captureSignatureAsync(FormRequest request, Completion<Response> captureSignatureComplete) const;

  // The SOAP interface.

  /// The whole reply, which holds the receipt as Base64. With no request it is empty and nothing is sent.
  [[nodiscard]] Result<std::string> getReceipts(const std::optional<ReceiptRequest>& request) const;
  /// Nothing if the exchange fails or ends in a fault.
  std::optional<Response> voidTransaction(std::string_view refNum) const;
  /// The reply as it came.
  [[nodiscard]] Result<std::string> addCustomer(const Token& token, const SoapCustomer& customer) const;
  static std::string buildSoapBody(std::string_view command, const Token& token, std::string_view commandBody);
  [[nodiscard]] static Result<std::string> postSoapToURL(std::string url, std::string_view data);
  [[nodiscard]] static Result<> parseForException(std::string_view reply);

  void getReceiptsAsync(std::optional<ReceiptRequest> request,
                        Completion<Result<std::string>> getReceiptsComplete) const;
  void voidTransactionAsync(std::string refNum, Completion<std::optional<Response>> voidTransactionComplete) const;
  void addCustomerAsync(Token token, std::shared_ptr<const SoapCustomer> customer,
                        Completion<Result<std::string>> addCustomerComplete) const;

  // The REST interface.

  RestReply getMerchantCap(const Token& token, const ParamterInfo& paramterinfo) const;
  /// From the download host, whatever the mode.
  static std::optional<TerminalFile> downloadTerminalFile(const Token& token, std::string_view hash,
                                                          std::string_view filename);
  RestReply getCert(const Token& token) const;
  /// A null value, here and below, sends no body.
  RestReply createCertKey(const Token& token, const Value& certinfo) const;
  RestReply sendLogToGateway(const Token& token, const Value& loginfo) const;
  [[nodiscard]] static Result<std::string> postToServer(std::string url, std::string_view apiHeader, const Value& body,
                                                        platform::HttpMethod method);

  void getMerchantCapAsync(Token token, ParamterInfo paramterinfo,
                           Completion<RestReply> getMerchantCapabilitiesComplete) const;
  static void downloadTerminalFileAsync(Token token, std::string hash, std::string filename,
                                        Completion<std::optional<TerminalFile>> downloadTerminalComplete);
  void getCertAsync(Token token, Completion<RestReply> getCertComplete) const;
  void createCertKeyAsync(Token token, Value certinfo, Completion<RestReply> createCertKeyComplete) const;
  void sendLogAsync(Token token, Value loginfo, Completion<RestReply> sendLogComplete) const;

 private:
  std::string useHost_;
};

}  // namespace tessaro::ulmepay
