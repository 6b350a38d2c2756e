// The contexts of the PIN pad's commands that take no card.
#pragma once

#include "tessaro/maldora/contexts/context.h"

namespace tessaro::maldora {

/// Has the PIN pad initialise itself with the host.
class InitializationRezariContext : public RezariContext {
 public:
  explicit InitializationRezariContext(ContextHost& host);

  using RezariContext::process;
  Step process(const REZARIResponse& response) override;
  bool echoesOnGatewayFailure() const override { return false; }

 private:
  Step stepFor(const REZARIResponse& response);
};

class LogonRezariContext : public RezariContext {
 public:
  explicit LogonRezariContext(ContextHost& host);

  using RezariContext::process;
  Step process(const REZARIResponse& response) override { return processFinancialTransaction(response); }

 protected:
  void postEmvData() override {}
};

class MCEmvDataRezariContext : public RezariContext {
 public:
  explicit MCEmvDataRezariContext(ContextHost& host);

  using RezariContext::process;
  Step process(const REZARIResponse& response) override { return processFinancialTransaction(response); }
};

/// Learns the serial number or terminal id, the device type and the version. It asks until it has an answer.
class RetrieveSerialNoRezariContext : public RezariContext {
 public:
  explicit RetrieveSerialNoRezariContext(ContextHost& host, std::weak_ptr<RezariContextGroup> parent = {});

  using RezariContext::process;
  Step process(const REZARIResponse& response) override;
};

/// Changes one setting of the PIN pad. A refusal ends its group.
class ConfigurationRezariContext : public RezariContext {
 public:
  using RezariContext::process;
  Step process(const REZARIResponse& response) override;

 protected:
  ConfigurationRezariContext(ContextHost& host, std::string_view name, std::string setting,
                             std::weak_ptr<RezariContextGroup> parent);
};

class SetMlModeRezariContext : public ConfigurationRezariContext {
 public:
  explicit SetMlModeRezariContext(ContextHost& host, std::weak_ptr<RezariContextGroup> parent = {})
      : ConfigurationRezariContext(host, "SetMlModeRezariContext", "ML", std::move(parent)) {}
};

class SetPreauthAllowedRezariContext : public ConfigurationRezariContext {
 public:
  explicit SetPreauthAllowedRezariContext(ContextHost& host, std::weak_ptr<RezariContextGroup> parent = {})
      : ConfigurationRezariContext(host, "SetPreauthAllowedRezariContext", "PE", std::move(parent)) {}
};

class SetTipEnabledRezariContext : public ConfigurationRezariContext {
 public:
  SetTipEnabledRezariContext(ContextHost& host, std::weak_ptr<RezariContextGroup> parent, bool allowingTip)
      : ConfigurationRezariContext(host, "SetTipEnabledRezariContext", allowingTip ? "TB" : "TF", std::move(parent)) {}
};

class ResetRezariContext : public RezariContext {
 public:
  explicit ResetRezariContext(ContextHost& host, std::weak_ptr<RezariContextGroup> parent = {});

  using RezariContext::process;
  Step process(const REZARIResponse& response) override;
};

/// Closes the batch, and reports the totals of the host and of the PIN pad.
class BatchCloseRezariContext : public RezariContext {
 public:
  explicit BatchCloseRezariContext(ContextHost& host);

  using RezariContext::process;
  Step process(const REZARIResponse& response) override;
  bool echoesOnGatewayFailure() const override { return false; }
};

}  // namespace tessaro::maldora
