// Where the vOrirer gateways are.
#pragma once

#include <string>

#include "tessaro/core/guarded.h"

namespace tessaro::maldora {

/// Each is a host name, with a port if it needs one. Nothing is ever posted to a host that is not one of the four.
struct GatewayHosts {
  std::string canadianTest = "test.ca.vorirer.example";
  std::string canadianProduction = "ca.vorirer.example";
  std::string usTest = "test.us.vorirer.example";
  std::string usProduction = "us.vorirer.example";
};

/// For the whole process. Each request reads them when it is made.
Guarded<GatewayHosts>& gatewayHosts();

}  // namespace tessaro::maldora
