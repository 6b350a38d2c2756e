// Card payments on a Maldora PIN pad: what an application uses.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tessaro/core/guarded.h"
#include "tessaro/maldora/delegate.h"
#include "tessaro/maldora/fields.h"

namespace tessaro::maldora {

class TransactionComManager;

/// All instances drive the one PIN pad, and the delegate of the newest gets every callback. Any thread may call it.
/// Start a transaction only when `isTerminalReady`: it replaces whatever is running.
class TerminaliOS {
 public:
  /// If the PIN pad is connected, its initialisation sequence starts at once; otherwise when it connects.
  explicit TerminaliOS(std::weak_ptr<VorirerDelegate> delegate);
  /// The tip option only reaches a PIN pad that is connected now.
  TerminaliOS(std::weak_ptr<VorirerDelegate> delegate, bool allowingTip);

  void setStoreId(const OptionalText& storeId);
  void setApiToken(const OptionalText& apiToken);
  /// One of `gatewayHosts()`.
  void setVOrirerHost(const OptionalText& host);
  /// Also the terminal id, until the PIN pad reports its own.
  void setEcrNo(const OptionalText& ecrNo);
  /// Runs a command on the PIN pad.
  void setTipEnabled(bool enabled);
  /// In seconds. Zero or less switches the keep-alive off.
  void setKeepAliveInterval(double interval);

  // What this instance was given.
  OptionalText storeId() const { return storeId_.get(); }
  OptionalText apiToken() const { return apiToken_.get(); }
  OptionalText vOrirerHost() const { return vOrirerHost_.get(); }
  OptionalText ecrNo() const { return ecrNo_.get(); }

  // Kept for the application. The library reads neither.
  OptionalText serialNo() const { return serialNo_.get(); }
  void setSerialNo(const OptionalText& serialNo) { serialNo_.set(serialNo); }
  std::shared_ptr<VorirerDelegate> delegate() const { return delegate_.get().lock(); }
  void setDelegate(std::weak_ptr<VorirerDelegate> delegate) { delegate_.set(std::move(delegate)); }

  bool isTerminalReady() const;
  bool isRezariConnected() const;
  /// These two are empty until they are known.
  std::string getTerminalId() const;
  std::string getSerialNo() const;
  /// In percent, or -1. Waits up to 5 s.
  std::int64_t getBatteryLevel() const;

  // A request is a map of texts with "orderId" and "amount". "12.50" and "1250" are the same amount.
  void purchase(const Value& request);
  void preauth(const Value& request);
  // These three also need the earlier receipt's "TransID", as "txnNumber".
  void purchaseCorrection(const Value& request);
  void completion(const Value& request);
  void refund(const Value& request);
  /// Also needs "authCode".
  void forcePost(const Value& request);

  void initialization();
  /// Aborts what is running. Blocks for a second.
  void reset();
  void batchclose();
  void retrieveMCEmvData();
  void retrieveTerminalId();

 private:
  TransactionComManager& manager_;
  Guarded<OptionalText> storeId_;
  Guarded<OptionalText> apiToken_;
  Guarded<OptionalText> vOrirerHost_;
  Guarded<OptionalText> ecrNo_;
  Guarded<OptionalText> serialNo_;
  Guarded<std::weak_ptr<VorirerDelegate>> delegate_;
};

}  // namespace tessaro::maldora
