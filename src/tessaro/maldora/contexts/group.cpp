/*
 * Steps through a group's contexts, one for each call of `registerNextContext`, and builds the
 * group that sets up a connection. An exhausted group passes the call to the group around it.
 */
#include "tessaro/maldora/contexts/group.h"

#include "tessaro/maldora/contexts/commands.h"

namespace tessaro::maldora {

bool RezariContextGroup::registerNextContext() {
  if (contextIndex_ >= contexts.size()) {
    const auto outer = parent.lock();
    return !outer || outer->registerNextContext();
  }
  const bool isFirst = contextIndex_ == 0;
  // The index moves on before the member starts, so an inner group that calls back here cannot
  // start itself again.
  const Member member = contexts[contextIndex_++];
  if (const auto* inner = std::get_if<std::shared_ptr<RezariContextGroup>>(&member)) {
    return (*inner)->registerNextContext();
  }
  if (isFirst) host_.callTerminalBusy();
  host_.registerRezariContext(std::get<std::shared_ptr<RezariContext>>(member));
  return false;
}

std::shared_ptr<InitializeRezariContext> InitializeRezariContext::initWithTransComManager(
    ContextHost& host, std::optional<bool> allowingTip) {
  // The group must exist before its members, which take a weak pointer to it. The caller has to
  // keep the returned pointer.
  std::shared_ptr<InitializeRezariContext> group(new InitializeRezariContext(host));
  group->contexts = {std::make_shared<RetrieveSerialNoRezariContext>(host, group),
                     std::make_shared<SetMlModeRezariContext>(host, group),
                     std::make_shared<SetPreauthAllowedRezariContext>(host, group)};
  // Tests whether a value was given: `false` still adds a member, which sends "TF".
  if (allowingTip)
    group->contexts.emplace_back(std::make_shared<SetTipEnabledRezariContext>(host, group, *allowingTip));
  return group;
}

}  // namespace tessaro::maldora
