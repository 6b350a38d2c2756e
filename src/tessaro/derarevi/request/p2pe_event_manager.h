// Tells the gateway about PIN pads that point-to-point encryption does not allow.
#pragma once

#include "tessaro/core/guarded.h"
#include "tessaro/derarevi/request/derarevi_xml.h"

namespace tessaro::derarevi {

/// Any thread may use it. Events are sent in the background, and stored if the gateway does not answer.
class P2peEventManager {
 public:
  using Properties = std::shared_ptr<const DeraReviMobilePropertiesImpl>;

  /// Makes the shared manager, or gives it new properties.
  static void initialise(Properties properties);
  /// Throws `CEMInitialisationException` before `initialise`.
  static P2peEventManager& sharedInstance();

  void sendEvent(CEXRequest event) const;
  void sendUnknownDeviceEvent(OptionalText serialNumber) const;

 private:
  static P2peEventManager& instance();

  Guarded<Properties> properties_;
};

}  // namespace tessaro::derarevi
