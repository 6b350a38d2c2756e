// The one owner of the link to the PIN pad, and where every transaction and command begins.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "tessaro/ikor/admin/delegate.h"
#include "tessaro/ikor/link/raw_channel.h"
#include "tessaro/maldora/monitor.h"
#include "tessaro/maldora/parameters.h"
#include "tessaro/maldora/state.h"

namespace tessaro::maldora {

class ContextHost;
class ContextRunner;
class RezariContext;
class RezariContextGroup;

/// Any thread but the iKOR communication thread may call it. No operation checks that the PIN pad is free: each
/// replaces whatever is running.
class TransactionComManager : public ikor::ICIKORDeviceExtensionDelegate, public ikor::ICAdministrationDelegate {
 public:
  /// The first call opens both channels and waits for the terminal's battery level.
  static TransactionComManager& sharedTransactionComManager();
  /// A manager of its own, which takes the shared channels over.
  static std::shared_ptr<TransactionComManager> init();
  ~TransactionComManager() override;

  bool isConnected() const;
  /// Also while the PIN pad is away.
  bool isBusy() const;
  /// In percent, or -1. Waits up to 5 s.
  std::int64_t getBatteryLevel() const;

  TerminalSettings settings() const;
  /// `change` runs under the lock, and must not call the manager.
  void changeSettings(const std::function<void(TerminalSettings&)>& change);
  void toggleKeepAliveTimerTo(bool on);

  // A request is a map of texts. One whose "amount" is no whole number of cents only gets an error receipt.
  void purchase(const Value& request);
  void preauth(const Value& request);
  void purchasecorrection(const Value& request);
  void refund(const Value& request);
  void forcePost(const Value& request);
  void completion(const Value& request);

  /// Has the PIN pad initialise itself with the host.
  void initialization();
  /// Blocks for the second that the PIN pad needs before a reset.
  void reset();
  void batchclose();
  void retrieveTerminalId();
  void retrieveMCEmvData();
  void toggleTipOption(bool enabled);
  /// Runs the sequence that every connection begins with.
  void initialize();
  void initializeWithTipOption(bool enabled);

  // For exchanges that the library has no operation for. `make` runs under the lock.
  void registerRezariContext(const std::function<std::shared_ptr<RezariContext>(ContextHost&)>& make);
  void registerRezariContextGroup(const std::function<std::shared_ptr<RezariContextGroup>(ContextHost&)>& make);
  void writeData(ByteView message);
  void httpsPostWithData(ByteView spdhMessage);

  void accessoryDidConnect(ikor::ICIKORDevice& channel) override;
  void accessoryDidDisconnect(ikor::ICIKORDevice& channel) override;
  void logEntry(const std::string& text, ikor::Severity severity) override;
  void logSerialData(ByteView data, bool incomming) override;

 private:
  TransactionComManager();

  template <typename Context>
  void beginPayment(TransactionKind kind, const Value& request);
  /// Inside the monitor.
  template <typename Context, typename... Arguments>
  void beginCommand(Arguments... arguments);
  bool isTransactionChannel(const ikor::ICIKORDevice& channel) const;

  mutable Monitor monitor_;
  const std::unique_ptr<ContextRunner> runner_;
};

}  // namespace tessaro::maldora
