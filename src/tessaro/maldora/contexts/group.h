// Contexts that run one after another.
#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "tessaro/maldora/contexts/context.h"

namespace tessaro::maldora {

/// Moves through its members once. It owns them, and they refer back to it weakly.
class RezariContextGroup {
 public:
  using Member = std::variant<std::shared_ptr<RezariContext>, std::shared_ptr<RezariContextGroup>>;

  explicit RezariContextGroup(ContextHost& host) : host_(host) {}
  virtual ~RezariContextGroup() = default;

  virtual std::string_view name() const { return "RezariContextGroup"; }
  /// Starts the next member. True if there is none, here or in a group around this one.
  bool registerNextContext();

  std::vector<Member> contexts;
  std::weak_ptr<RezariContextGroup> parent;
  /// A member has ended the group early.
  bool childAborted = false;

 private:
  ContextHost& host_;
  std::size_t contextIndex_ = 0;
};

/// What every connection begins with: the PIN pad is asked who it is, and then configured.
class InitializeRezariContext : public RezariContextGroup {
 public:
  /// Without `allowingTip` the tip setting is left as it is.
  static std::shared_ptr<InitializeRezariContext> initWithTransComManager(ContextHost& host,
                                                                          std::optional<bool> allowingTip = {});

  std::string_view name() const override { return "InitializeRezariContext"; }

 private:
  explicit InitializeRezariContext(ContextHost& host) : RezariContextGroup(host) {}
};

}  // namespace tessaro::maldora
