// A till together with the simulated reader, gateway and maker's server of one stack.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "application/till.h"
#include "sim/kit/shop.h"
#include "sim/services/maker_server.h"

namespace till {

struct Checkout {
  std::unique_ptr<tessaro::sim::Shop> shop;
  /// Null for a stack that does not go through the facade.
  std::unique_ptr<tessaro::sim::MakerServer> maker;
  /// Not yet opened.
  std::shared_ptr<Till> till;
};

struct Stack {
  std::string_view name;
  std::string_view description;
  /// Once in a process, inside a `sim::Sandbox` and under the simulated clock.
  Checkout (*setUp)(Display display);
};

std::vector<Stack> stacks();

}  // namespace till
