// The merchant's credentials, and what the gateway allows the merchant to do with the connected reader.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tessaro/core/value.h"
#include "tessaro/corvaflint/peer_names.h"
#include "tessaro/corvaflint/rest/log.h"

namespace tessaro::corvaflint {

/// It belongs to the main loop, except for the operations on the log, which any thread may call.
class CFTSessionManager {
 public:
  /// What `apiToken` and `accountToken` give for a credential that is absent.
  static constexpr std::string_view kNotSet = "0";

  static CFTSessionManager& sharedInstance();
  static std::string_view SDKVersion() { return kSdkVersion; }

  /// Stores the credentials and asks the gateway about the account. Whether or not it answers, the completion then
  /// gets `isEMVMerchantAccount`. The session must live until then.
  void setApiToken(std::optional<std::string> key, std::optional<std::string> account,
                   std::function<void(bool isEMVReady)> completed);
  std::string apiToken() const { return apiKey.value_or(std::string(kNotSet)); }
  std::string accountToken() const { return corvaFlintAccountToken.value_or(std::string(kNotSet)); }

  void readerHasConnected(ReaderCode reader);
  void updateEMVReady();

  static void setLogging(bool enabled) { log::setEnabled(enabled); }
  static bool isLogging() { return log::isEnabled(); }
  static void setDelegate(std::weak_ptr<CFTSessionProtocol> delegate) { log::setDelegate(std::move(delegate)); }
  static std::shared_ptr<CFTSessionProtocol> delegate() { return log::delegate(); }
  static void printLog(LogPieces pieces) { corvaflint::printLog(pieces); }

  std::optional<std::string> apiKey;
  std::optional<std::string> corvaFlintAccountToken;
  bool isEMVMerchantAccount = false;
  bool isNFCMerchantAccount = false;
  /// Reader codes, as the gateway sent them.
  std::optional<Value::List> emvApprovedReaders;
  ReaderCode currentReader = ReaderCode::none;

 private:
  void takeAccount(const Value& account);
};

}  // namespace tessaro::corvaflint
